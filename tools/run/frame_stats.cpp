// SPDX-License-Identifier: BSD-3-Clause
#include "run/frame_stats.h"

#include <stdio.h>

#include <array>

#include "veldarin.h"

namespace vtool {

namespace {

// The reflected CRC-32 of zip and PNG (polynomial 0xEDB88320), so any crc32
// tool checks a raw file's value.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

FrameStats ComputeStats(const int16_t* frame) {
  FrameStats s;
  s.min = INT32_MAX;
  s.max = INT32_MIN;
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < IMG_PIXELS; ++i) {
    const int16_t v = frame[i];
    const uint16_t u = static_cast<uint16_t>(v);
    crc = kCrcTable[(crc ^ u) & 0xFF] ^ (crc >> 8);
    crc = kCrcTable[(crc ^ (u >> 8)) & 0xFF] ^ (crc >> 8);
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

std::string FormatStats(const FrameStats& s) {
  char text[160];
  if (s.blank == IMG_PIXELS) {
    snprintf(text, sizeof text,
             "512 x 512, min none, max none, blank %d, crc32 %08x", s.blank,
             s.crc32);
  } else {
    snprintf(text, sizeof text,
             "512 x 512, min %d, max %d, blank %d, crc32 %08x", s.min, s.max,
             s.blank, s.crc32);
  }
  return text;
}

}  // namespace vtool
