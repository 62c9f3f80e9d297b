// SPDX-License-Identifier: BSD-3-Clause
// Pictures a person can look at: pixels windowed to 8 bits, blank pixels in
// a colour no gray level has.
#pragma once

#include <stdint.h>

#include "formats/png.h"

namespace vtool {

// Magenta: nothing in a grayscale picture looks like it.
constexpr uint8_t kBlankRgb[3] = {255, 0, 255};

struct Window {
  int lo = -4096;  // PIX_MIN and below: black
  int hi = 4095;   // PIX_MAX and above: white
};

// Gray level of v: 0 at lo, 255 at hi, linear between, rounded.
constexpr uint8_t WindowLevel(int v, Window w) {
  if (v <= w.lo) return 0;
  if (v >= w.hi) return 255;
  return static_cast<uint8_t>(((v - w.lo) * 510 + (w.hi - w.lo)) /
                              (2 * (w.hi - w.lo)));
}

RgbPicture RenderPreview(const int16_t* frame, Window window);

}  // namespace vtool
