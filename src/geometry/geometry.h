// SPDX-License-Identifier: BSD-3-Clause
// Operations that move pixels without changing their values.
#pragma once

#include <stdint.h>

namespace veldarin {

// dst(R, C) = src(R, 511 - C); dst and src must not overlap.
void Mirror_C(int16_t* dst, const int16_t* src);
// The same on one frame, by swapping pixel pairs.
void MirrorInPlace(int16_t* frame);

// dst(R, C) = src(511 - C, R); dst and src must not overlap.
void Rotate_C(int16_t* dst, const int16_t* src);
// The same on one frame, by four-cycles of pixels.
void RotateInPlace(int16_t* frame);

// One axis of a translation's window, cut to the frames.
struct Span {
  int32_t dst_first;  // first destination row or column
  int32_t src_first;  // where it comes from
  int32_t count;      // 0 when nothing is copied
};

// Destination positions org .. org + 512 - mag - 1, each fed from position
// - (2 * org - mag), kept where both lie in 0 .. 511. Taken at 64 bits so
// that no argument overflows; a magnitude of 512 or more gives nothing.
Span WindowSpan(int32_t org, int32_t mag);

// The whole translation: blank dst, then copy the window. Windows reaching
// outside a frame are cut to the pixels whose source and destination both
// lie inside; a magnitude of 512 or more on either axis copies nothing.
// dst and src must not overlap.
void Move_C(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
            int32_t magX, int32_t magY);
// The same translation on one frame: rows taken in the order in which none
// is overwritten before it is read, as memmove does.
void MoveInPlace(int16_t* frame, int32_t orgX, int32_t orgY, int32_t magX,
                 int32_t magY);

}  // namespace veldarin
