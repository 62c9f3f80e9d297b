// SPDX-License-Identifier: BSD-3-Clause
// What the benchmark measures besides the library itself.
#pragma once

#include <stdint.h>

#include "veldarin.h"

void TwoInOneOut(int16_t* dst, const int16_t* a, const int16_t* b);
// Frames on 64-byte boundaries; AVX-512 only.
void VectorCopy(int16_t* dst, const int16_t* src);

// The closest OpenCV calls, on the same frames.
void CvMove(int16_t* dst, const int16_t* src, int dx, int dy);
void CvMirror(int16_t* dst, const int16_t* src);
void CvRotate(int16_t* dst, const int16_t* src);
void CvSub(int16_t* dst, const int16_t* a, const int16_t* b);
void CvAvg(int16_t* dst, const int16_t* a, const int16_t* b);
void CvFilter16(int16_t* dst, const int16_t* src);
void CvFilterFloat(int16_t* dst, const int16_t* src);
void CvSingleThread();
