// SPDX-License-Identifier: BSD-3-Clause
// The logarithmic scale of `sub --mask-frame --log`: X-ray intensities are
// subtracted as logarithms, so that a vessel shows the same whatever the
// tissue over it. The lookup is integer arithmetic only, so that every
// build (Linux, MinGW under Wine) gives the same table.
#pragma once

#include <stdint.h>

#include <vector>

#include "dicom/dicom.h"

namespace vtool {

// The top of the scale: logarithms lie in 0 .. 4095, so that a difference
// of two never leaves the clamp range -4096 .. 4095 and none is the blank
// value -2000.
constexpr int kLogTop = 4095;

// The 64 x 64-bit product, high and low words, in 32-bit halves (no 128-bit
// type on 32-bit MinGW).
constexpr void Multiply64(uint64_t a, uint64_t b, uint64_t* hi, uint64_t* lo) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  *lo = (mid << 32) | (p00 & 0xffffffffu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// Fraction bits of Log2Fixed.
constexpr int kLog2Bits = 44;

// log2(x) x 2^44 rounded down, for 1 <= x <= 2^16: the whole part from the
// highest bit, each fraction bit from squaring the mantissa (held with 62
// fraction bits; the squares' truncation moves the result by under 2^-59).
// Exact for powers of two.
constexpr uint64_t Log2Fixed(uint32_t x) {
  int whole = 0;
  while ((x >> (whole + 1)) != 0) ++whole;
  uint64_t m = static_cast<uint64_t>(x) << (62 - whole);  // 1.0 is 2^62
  uint64_t frac = 0;
  for (int i = 0; i < kLog2Bits; ++i) {
    uint64_t hi = 0, lo = 0;
    Multiply64(m, m, &hi, &lo);
    m = (hi << 2) | (lo >> 62);  // m^2, in [1, 4)
    frac <<= 1;
    if (m >= uint64_t{1} << 63) {
      frac |= 1;
      m >>= 1;
    }
  }
  return (static_cast<uint64_t>(whole) << kLog2Bits) | frac;
}

// The logarithm of u = v - vmin, for a value v of a range of 2^bits values
// from vmin (1 <= bits <= 16, 0 <= u < 2^bits):
//   floor(4095 x log2(1 + u) / bits + 1/2),
// which is round(K x ln(1 + u)) with K = 4095 / ln(2^bits): 0 at the least
// value, 4095 at the greatest, halves rounded up.
constexpr int LogLevel(uint32_t u, int bits) {
  const uint64_t l = Log2Fixed(u + 1);
  const uint64_t one = uint64_t{1} << kLog2Bits;
  const uint64_t b = static_cast<uint64_t>(bits);
  return static_cast<int>((2 * kLogTop * l + b * one) / (2 * b * one));
}

static_assert(LogLevel(0, 8) == 0 && LogLevel(255, 8) == kLogTop &&
                  LogLevel(65535, 16) == kLogTop,
              "the ends of the scale");
static_assert(LogLevel(1, 2) == 2048 && LogLevel(1, 6) == 683 &&
                  LogLevel(7, 6) == 2048,
              "exact halves (4095 x 1/2, 4095 x 1/6, 4095 x 3/6) round up");
static_assert(LogLevel(1, 8) == 512, "4095 x 1/8 = 511.875");

// The values a frame's pixels may take before the logarithm: 2^bits of
// them from vmin.
struct LogRange {
  int32_t vmin = 0;
  int bits = 12;
};

// A DICOM file's range from Bits Stored and Pixel Representation, moved by
// the Rescale Intercept when the frames hold modality values (the tool
// reads those only at slope 1). Without a file (raw, PGM) the frame is 12
// bits from 0.
LogRange LogRangeOf(const DicomFileInfo* file, bool values_stored);

// The 2^bits levels of a range, LogLevel(u, bits) for each u.
std::vector<int16_t> LogTable(int bits);

// Each pixel of frame to its level; blank pixels stay blank, values outside
// the range are first clamped to it.
void ToLogScale(int16_t* frame, const LogRange& range,
                const std::vector<int16_t>& table);

// Every frame of a series to the scale of the file it came from (the
// series of a raw input: 12 bits from 0). Throws for a file whose values
// the Pixel Intensity Relationship says are logarithms already.
void SeriesToLogScale(DicomSeries* series, bool values_stored);

}  // namespace vtool
