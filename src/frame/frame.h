// SPDX-License-Identifier: BSD-3-Clause
// Frame primitives shared by every operation: blank fills and the clamp.
#pragma once

#include <stdint.h>

#include "veldarin.h"

namespace veldarin {

// Set all pixels of a frame to IMG_BLANK.
void ImgFillBlank(int16_t* frame);

// Set columns first .. end - 1 of one row to IMG_BLANK; nothing when
// end <= first. Columns outside 0 .. 512 are cut off so that no pixel
// outside the row is written.
void ImgFillBlankRun(int16_t* row, int32_t first, int32_t end);

// Clamp in place: above PIX_MAX becomes PIX_MAX, then below PIX_MIN becomes
// PIX_MIN. Works at the width of the variable it is given, so a value held
// wider than 16 bits is clamped before it is narrowed.
template <typename T>
constexpr void PixClamp(T& pixel) {
  if (pixel > PIX_MAX) pixel = PIX_MAX;
  if (pixel < PIX_MIN) pixel = PIX_MIN;
}

// The clamped value of a wide intermediate, ready to store as a pixel.
template <typename T>
constexpr int16_t PixClamped(T value) {
  PixClamp(value);
  return static_cast<int16_t>(value);
}

}  // namespace veldarin
