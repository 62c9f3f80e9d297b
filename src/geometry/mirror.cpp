// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame.h"
#include "geometry/geometry.h"

namespace veldarin {

// Column c lands in column IMG_SIDE - 1 - c. The frames must not overlap, or pixels already
// overwritten would be read.
void Mirror_C(int16_t* dst, const int16_t* src) {
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    const int16_t* s = src + r * IMG_SIDE;
    int16_t* d = dst + r * IMG_SIDE;
    for (int32_t c = 0; c < IMG_SIDE; ++c) d[IMG_SIDE - 1 - c] = s[c];
  }
}

void MirrorInPlace(int16_t* frame) {
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    int16_t* row = frame + r * IMG_SIDE;
    // Stops at half the row, as going further would swap each pair back.
    for (int32_t c = 0; c < IMG_SIDE / 2; ++c) {
      const int16_t t = row[c];
      row[c] = row[IMG_SIDE - 1 - c];
      row[IMG_SIDE - 1 - c] = t;
    }
  }
}

}  // namespace veldarin
