// SPDX-License-Identifier: BSD-3-Clause
#include "formats/file_window.h"

#include <math.h>

namespace vtool {

namespace {

// Together these two bound every parsed value's units by 10^6 x 10^9 = 10^15, which leaves
// FileWindowLevel room to multiply by 2 and 255 within int64_t; raising either eats into that
// room.
constexpr int kMaxDecimals = 9;
constexpr int64_t kMaxMagnitude = 1000000;

int64_t PowerOfTen(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Strips spaces only, so a tab or a NUL stays in the text and makes the number or function name
// fail to match.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Collects the digits as one integer, counts those after the point, then folds the exponent into
// that count. *value is written only on success.
bool ParseDecimal(const std::string& text, Decimal* value) {
  const std::string s = Trimmed(text.substr(0, text.find('\\')));
  size_t at = 0;
  const bool negative = at < s.size() && s[at] == '-';
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  int64_t units = 0;
  int digits = 0, significant = 0, fraction = 0;
  bool point = false;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    if (point) ++fraction;
    // Leading zeros use up none of the 18 significant digits, but those after the point are
    // already in fraction: "0.05" gives units 5, fraction 2.
    if (units == 0 && c == '0') continue;
    // 18 digits stay below 10^18, so units cannot overflow.
    if (++significant > 18) return false;
    units = units * 10 + (c - '0');
  }
  if (digits == 0) return false;
  int exponent = 0;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    const bool down = at < s.size() && s[at] == '-';
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
    const size_t start = at;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      exponent = exponent * 10 + (s[at] - '0');
      if (exponent > 40) return false;
    }
    if (at == start) return false;
    if (down) exponent = -exponent;
  }
  // Catches whatever stopped the digit loop, such as a second point or a letter.
  if (at != s.size()) return false;
  int decimals = fraction - exponent;
  // "-1.5E2" arrives with units 15 and decimals 1 - 2 = -1, and leaves with 150 and 0. Testing
  // before each multiplication keeps units from overflowing.
  for (; decimals < 0; ++decimals) {
    if (units > kMaxMagnitude) return false;
    units *= 10;
  }
  // Trailing zeros go before the limit is tested, so "1.0000000000" passes as 1 with no decimals.
  while (decimals > 0 && units % 10 == 0) {
    units /= 10;
    --decimals;
  }
  if (decimals > kMaxDecimals) return false;
  if (units > kMaxMagnitude * PowerOfTen(decimals)) return false;
  value->units = negative ? -units : units;
  value->decimals = decimals;
  return true;
}

bool FileWindowOf(const std::string& center, const std::string& width,
                  const std::string& function, FileWindow* window,
                  std::string* why) {
  const std::string name = Trimmed(function.substr(0, function.find('\\')));
  FileWindow w;
  if (name.empty() || name == "LINEAR") {
    w.function = VoiFunction::kLinear;
  } else if (name == "LINEAR_EXACT") {
    w.function = VoiFunction::kLinearExact;
  } else if (name == "SIGMOID") {
    w.function = VoiFunction::kSigmoid;
  } else {
    *why = "a VOI LUT Function '" + name + "'";
    return false;
  }
  Decimal c, d;
  if (!ParseDecimal(center, &c) || !ParseDecimal(width, &d)) {
    *why = "not a decimal this applies";
    return false;
  }
  // The finer of the two scales serves both: centre "40.5" and width "80" become 405 and 800 over
  // scale 10.
  const int decimals = c.decimals > d.decimals ? c.decimals : d.decimals;
  w.scale = PowerOfTen(decimals);
  w.center = c.units * PowerOfTen(decimals - c.decimals);
  w.width = d.units * PowerOfTen(decimals - d.decimals);
  if (w.function == VoiFunction::kLinear ? w.width < w.scale : w.width <= 0) {
    *why = w.function == VoiFunction::kLinear ? "a width below 1"
                                              : "a width not above 0";
    return false;
  }
  *window = w;
  return true;
}

uint8_t FileWindowLevel(int64_t x, const FileWindow& w) {
  // In units of 1 / (2 x scale): t is 2x, c2 is 2c.
  const int64_t t = 2 * x * w.scale, c2 = 2 * w.center, s = w.scale;
  switch (w.function) {
    case VoiFunction::kLinear:
      // 0 up to c - 0.5 - (w - 1) / 2, 255 above c - 0.5 + (w - 1) / 2,
      // else ((x - (c - 0.5)) / (w - 1) + 0.5) x 255.
      if (t <= c2 - w.width) return 0;
      // At width 1 this bound equals the one above, so every x has returned by here and the
      // division by w.width - s = 0 is never reached.
      if (t > c2 + w.width - 2 * s) return 255;
      // Adding half the divisor rounds half up. Centre 40, width 80, x = 40: (255 x 80 + 79) / 158
      // = 129.
      return static_cast<uint8_t>((255 * (t - c2 + w.width) + (w.width - s)) /
                                  (2 * (w.width - s)));
    case VoiFunction::kLinearExact:
      // 0 up to c - w / 2, 255 above c + w / 2, else ((x - c) / w + 0.5) x
      // 255.
      if (t <= c2 - w.width) return 0;
      if (t > c2 + w.width) return 255;
      return static_cast<uint8_t>((255 * (t - c2 + w.width) + w.width) /
                                  (2 * w.width));
    case VoiFunction::kSigmoid:
      break;
  }
  // 255 / (1 + exp(-4 (x - c) / w)): no exact form, the nearest level.
  const double c = static_cast<double>(w.center) / static_cast<double>(s);
  const double width = static_cast<double>(w.width) / static_cast<double>(s);
  const double y =
      255.0 / (1.0 + exp(-4.0 * (static_cast<double>(x) - c) / width));
  // y lies within 0 .. 255, even where exp overflows to infinity, so the cast fits.
  return static_cast<uint8_t>(floor(y + 0.5));
}

}  // namespace vtool
