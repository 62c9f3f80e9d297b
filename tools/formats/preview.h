// SPDX-License-Identifier: BSD-3-Clause
// Pictures a person can look at: pixels windowed to 8 bits, blank pixels in
// a colour no gray level has.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "dicom/dicom.h"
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

// The gray level of every 16-bit value, at v + 32768.
using GrayLevels = std::array<uint8_t, 65536>;

GrayLevels LevelsOf(Window window);

RgbPicture RenderPreview(const int16_t* frame, const GrayLevels& levels);
RgbPicture RenderPreview(const int16_t* frame, Window window);

// The levels of `preview` without --window: the window of the frame's DICOM
// file (file null for other formats) where it gives one that applies, else
// the range of the frame's values that are not blank. note says which, as
// "window 40/400 from the file" or "window -1000..3000 from the data".
// values_stored: the frame holds stored values, to which the file's window
// applies through a slope of 1 and a whole intercept only.
GrayLevels DefaultLevels(const int16_t* frame, const DicomFileInfo* file,
                         bool values_stored, std::string* note);

}  // namespace vtool
