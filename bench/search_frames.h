// SPDX-License-Identifier: BSD-3-Clause
// The angiography-like frames that the mask search is timed on, natively
// and under Wine alike.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>

#include "veldarin.h"

// 8-bit values in a round field of view, blank outside it: a slope, a
// chequer of 24-pixel squares, noise, and unless vessels is false two dark
// lines; everything but the field of view moved by dx, dy.
inline void FillAngio(int16_t* f, int dx, int dy, bool vessels, uint64_t seed) {
  for (int r = 0; r < IMG_SIDE; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) {
      const int x = c - dx, y = r - dy;
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int noise = static_cast<int>((seed >> 33) % 7) - 3;
      int v = 60 + (x * 3 + y * 2) / 16 + ((x / 24 + y / 24) % 2) * 20 + noise;
      if (vessels && (abs(x - y) < 3 || abs(x + y - 500) < 2)) v -= 40;
      const int cx = c - 256, cy = r - 256;
      f[r * IMG_SIDE + c] = cx * cx + cy * cy > 250 * 250
                                ? int16_t{IMG_BLANK}
                                : static_cast<int16_t>(std::clamp(v, 0, 255));
    }
}
