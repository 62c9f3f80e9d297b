// SPDX-License-Identifier: BSD-3-Clause
#include "run/frame_stats.h"

#include <stdio.h>

#include <array>

#include "base/crc32.h"
#include "veldarin.h"

namespace vtool {

// min and max start crossed, so a frame with only blank pixels, or a count of 0, leaves min > max,
// which FormatStats shows as none. The pixels -3500, IMG_BLANK, 3500 give min -3500, max 3500,
// blank 1.
FrameStats ComputeStats(const int16_t* frame, int64_t pixels) {
  FrameStats s;
  s.min = INT32_MAX;
  s.max = INT32_MIN;
  uint32_t crc = 0xFFFFFFFFu;
  for (int64_t i = 0; i < pixels; ++i) {
    const int16_t v = frame[i];
    // Blank pixels belong to the CRC too, so this comes before the skip.
    crc = CrcPixel(crc, v);
    if (v == IMG_BLANK) {
      ++s.blank;
      continue;
    }
    if (v < s.min) s.min = v;
    if (v > s.max) s.max = v;
  }
  s.crc32 = crc ^ 0xFFFFFFFFu;
  return s;
}

std::string FormatStats(const FrameStats& s, int columns, int rows) {
  char text[192];
  if (s.min > s.max) {  // every pixel blank
    snprintf(text, sizeof text,
             "%d x %d, min none, max none, blank %d, crc32 %08x", columns, rows,
             s.blank, s.crc32);
  } else {
    snprintf(text, sizeof text, "%d x %d, min %d, max %d, blank %d, crc32 %08x",
             columns, rows, s.min, s.max, s.blank, s.crc32);
  }
  return text;
}

}  // namespace vtool
