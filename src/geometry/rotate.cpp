// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame.h"
#include "geometry/geometry.h"

namespace veldarin {

namespace {
constexpr int32_t kLast = IMG_SIDE - 1;
}

void Rotate_C(int16_t* dst, const int16_t* src) {
  // Source row R becomes destination column 511 - R, top to bottom.
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    const int16_t* s = src + r * IMG_SIDE;
    for (int32_t c = 0; c < IMG_SIDE; ++c) dst[c * IMG_SIDE + kLast - r] = s[c];
  }
}

void RotateInPlace(int16_t* frame) {
  // Each pixel of the top-left quadrant starts one cycle of four positions
  // that the turn carries into each other.
  for (int32_t r = 0; r < IMG_SIDE / 2; ++r) {
    for (int32_t c = 0; c < IMG_SIDE / 2; ++c) {
      int16_t* p0 = frame + r * IMG_SIDE + c;          // (r, c)
      int16_t* p1 = frame + c * IMG_SIDE + kLast - r;  // (c, 511 - r)
      int16_t* p2 =
          frame + (kLast - r) * IMG_SIDE + kLast - c;    // (511-r, 511-c)
      int16_t* p3 = frame + (kLast - c) * IMG_SIDE + r;  // (511 - c, r)
      const int16_t t = *p3;
      *p3 = *p2;
      *p2 = *p1;
      *p1 = *p0;
      *p0 = t;
    }
  }
}

}  // namespace veldarin
