// SPDX-License-Identifier: BSD-3-Clause
// The 5 x 5 smoothing and sharpening filter.
#pragma once

#include <stdint.h>
#include <string.h>

#include "frame/frame.h"

namespace veldarin {

// Fill the 25 weights and the gain for kind and level 1 .. 5; returns 0 and
// writes nothing for any other kind or level.
int32_t SmthLoadKernel(int32_t kind, int32_t level, int32_t kernel[25],
                       int32_t* gain);

// 1 when one of the four corners of the 5 x 5 window around pixel index
// R * 512 + C is blank. R and C lie in 2 .. 509.
int32_t SmthBlankCorner(const int16_t* src, int32_t index);

// The filtered value of pixel index R * 512 + C, not yet clamped.
int32_t SmthConvolve(const int16_t* src, int32_t index,
                     const int32_t kernel[25], int32_t gain);

// The final scaling of a window sum S: P = (S >> 14) * G, then
// ((P << 4) + 32768) >> 15. The added 2^15 raises the result by one whole
// unit (it is not a rounding); (P >> 11) + 1 is the same value for every
// 32-bit P and cannot overflow where P << 4 would.
constexpr int32_t SmthScale(int32_t sum, int32_t gain) {
  const int32_t p = (sum >> 14) * gain;
  return (p >> 11) + 1;
}

// The reference: the whole frame, copied and then filtered, for any kind
// and level (those it rejects leave the copy). dst and src are different
// frames.
void SmthSharp_C(int16_t* dst, const int16_t* src, int32_t kind, int32_t level);

// Rows first .. first + count - 1 (within 2 .. 509) of the filtered frame,
// border columns included, into out one after another, for kind 0 or 1 and
// level 1 .. 5. out must not overlap src.
void Smooth_C(int16_t* out, const int16_t* src, int32_t kind, int32_t level,
              int32_t first, int32_t count);

// Rows 2 .. 509 of the filtered frame into the frame itself, for kind 0 or 1
// and level 1 .. 5.
void SmoothInPlace_C(int16_t* frame, int32_t kind, int32_t level);

// The filter on one frame in its place: rows(place, done) filters rows
// 2 .. 509 in order, row r into place(r), calling done(r) once no window
// still to come reads a row above r - 1. Each filtered row waits in a ring
// of four rows (4 KiB) and goes back two rows later, so no window reads a
// row it replaced.
template <typename Rows>
void SmthThroughRing(int16_t* frame, Rows rows) {
  alignas(32) int16_t ring[4][IMG_SIDE];
  const auto back = [&](int32_t r) {
    memcpy(frame + r * IMG_SIDE, ring[r & 3], sizeof ring[0]);
  };
  rows([&](int32_t r) { return ring[r & 3]; },
       [&](int32_t r) {
         if (r - 2 >= 2) back(r - 2);
       });
  back(IMG_SIDE - 4);
  back(IMG_SIDE - 3);
}

// Rows 0, 1, 510 and 511, which the filter copies unchanged.
void SmthCopyEdgeRows(int16_t* dst, const int16_t* src);

}  // namespace veldarin
