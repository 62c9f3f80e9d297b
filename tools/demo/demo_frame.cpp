// SPDX-License-Identifier: BSD-3-Clause
#include "demo/demo_frame.h"

#include <math.h>

#include "demo/font.h"

namespace vtool {

namespace {

int16_t& At(Frame& f, int r, int c) { return f[r * IMG_SIDE + c]; }

}  // namespace

Frame MakeDemoFrame() {
  Frame f(IMG_PIXELS);
  // Gradient: dark on the left, bright on the right, a little down the rows.
  // It steps over the blank value: only the band below is without data.
  for (int r = 0; r < IMG_SIDE; ++r) {
    for (int c = 0; c < IMG_SIDE; ++c) {
      const int v = -2600 + c * 10 + (r - 256) * 2;
      At(f, r, c) = static_cast<int16_t>(v == IMG_BLANK ? v + 1 : v);
    }
  }

  DrawText("VELDARIN", 40, 20, 6, [&](int x, int y) { At(f, y, x) = 3900; });

  // Hard edges: a bright block and a dark disc.
  for (int r = 90; r < 210; ++r)
    for (int c = 40; c < 200; ++c) At(f, r, c) = 3500;
  for (int r = 86; r < 214; ++r)
    for (int c = 296; c < 424; ++c)
      if ((r - 150) * (r - 150) + (c - 360) * (c - 360) < 64 * 64)
        At(f, r, c) = -3500;

  // A band of pixels without data, across the whole frame.
  for (int r = 236; r < 252; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) At(f, r, c) = IMG_BLANK;

  // Fine texture: checkerboards of two-pixel and one-pixel squares on the
  // left, rings whose spacing shrinks outwards on the right.
  for (int r = 280; r < 492; ++r) {
    const int cell = r < 386 ? 2 : 1;
    for (int c = 24; c < 240; ++c)
      At(f, r, c) = (r / cell + c / cell) % 2 ? 1200 : -1200;
  }
  for (int r = 280; r < 492; ++r) {
    for (int c = 272; c < 488; ++c) {
      const double d2 = (r - 386) * (r - 386) + (c - 380) * (c - 380);
      At(f, r, c) = static_cast<int16_t>(lround(3000 * cos(d2 / 260.0)));
    }
  }
  return f;
}

}  // namespace vtool
