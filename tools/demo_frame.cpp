#include "demo_frame.h"

#include <math.h>

#include "font.h"

namespace vtool {

namespace {

int16_t& At(Frame& f, int r, int c) { return f[r * IMG_SIDE + c]; }

// splitmix64 of the position: texture that looks random and is the same on
// every build.
int Noise(uint64_t i, int amplitude) {
  uint64_t z = i * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int>(z % (2 * amplitude + 1)) - amplitude;
}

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

  DrawText("VELDARIN", 40, 20, 6,
           [&](int x, int y) { At(f, y, x) = 3900; });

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

  // Fine texture: a two-pixel checkerboard with noise on the left, rings
  // whose spacing shrinks outwards on the right.
  for (int r = 280; r < 492; ++r)
    for (int c = 24; c < 240; ++c)
      At(f, r, c) = static_cast<int16_t>(
          ((r / 2 + c / 2) % 2 ? 1200 : -1200) + Noise(r * IMG_SIDE + c, 300));
  for (int r = 280; r < 492; ++r) {
    for (int c = 272; c < 488; ++c) {
      const double d2 = (r - 386) * (r - 386) + (c - 380) * (c - 380);
      At(f, r, c) = static_cast<int16_t>(lround(3000 * cos(d2 / 260.0)));
    }
  }
  return f;
}

}  // namespace vtool
