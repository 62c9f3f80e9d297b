// SPDX-License-Identifier: BSD-3-Clause
// The window a DICOM file gives for display (Window Center and Width, the
// VOI LUT Function), applied to 8 bits exactly: centre and width are read
// as the decimals they are written as, and the linear functions run in
// integers.
#pragma once

#include <stdint.h>

#include <string>

namespace vtool {

// A Decimal String value exactly: units / 10^decimals.
struct Decimal {
  int64_t units = 0;
  int decimals = 0;
};

// The first value of a Decimal String ("40", "-1.5E2", "40\80": 40).
// False for anything else, for more than 9 decimals and for a magnitude
// over 10^6, which no 16-bit value needs.
bool ParseDecimal(const std::string& text, Decimal* value);

enum class VoiFunction { kLinear, kLinearExact, kSigmoid };

// Centre and width over one scale: the centre is center / scale.
struct FileWindow {
  int64_t center = 0, width = 0, scale = 1;
  VoiFunction function = VoiFunction::kLinear;
};

// The window of the three attributes as written (function empty: LINEAR).
// False, with the reason, when they give none that can be applied: a value
// that is not a decimal, a width below 1 (LINEAR) or not above 0, an
// unknown function.
bool FileWindowOf(const std::string& center, const std::string& width,
                  const std::string& function, FileWindow* window,
                  std::string* why);

// The gray level, 0 .. 255, of the value x: the function's y for
// ymin 0, ymax 255, rounded half up.
uint8_t FileWindowLevel(int64_t x, const FileWindow& w);

}  // namespace vtool
