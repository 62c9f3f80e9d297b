// SPDX-License-Identifier: BSD-3-Clause
// How signed pixels are stored in unsigned image files.
//
// 16-bit files (PGM with maxval above 255, 16-bit PNG) hold value + 32768, so
// every int16 value has one sample and raw -> PNG -> raw is exact. 8-bit files
// are read as value = sample * 32 - 4096: 0 .. 255 spans the clamp range, so
// an 8-bit picture comes in looking as it did in the default preview window.
#pragma once

#include <stdint.h>

namespace vtool {

constexpr uint16_t ToSample16(int16_t v) {
  return static_cast<uint16_t>(int32_t{v} + 32768);
}
constexpr int16_t FromSample16(uint16_t s) {
  return static_cast<int16_t>(int32_t{s} - 32768);
}
constexpr int16_t FromSample8(uint8_t s) {
  return static_cast<int16_t>(int32_t{s} * 32 - 4096);
}

static_assert(FromSample16(ToSample16(-32768)) == -32768);
static_assert(FromSample16(ToSample16(32767)) == 32767);
static_assert(FromSample8(0) == -4096 && FromSample8(255) == 4064);

}  // namespace vtool
