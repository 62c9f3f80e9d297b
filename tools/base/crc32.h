// SPDX-License-Identifier: BSD-3-Clause
// The reflected CRC-32 of zip and PNG (polynomial 0xEDB88320) over 16-bit
// pixels, low byte first, so that any crc32 tool checks a raw file's value.
#pragma once

#include <stdint.h>

#include <array>

namespace vtool {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Carries a running CRC (start 0xFFFFFFFF, final value xor 0xFFFFFFFF)
// over one pixel.
constexpr uint32_t CrcPixel(uint32_t crc, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  crc = kCrcTable[(crc ^ u) & 0xFF] ^ (crc >> 8);
  return kCrcTable[(crc ^ (u >> 8)) & 0xFF] ^ (crc >> 8);
}

}  // namespace vtool
