// SPDX-License-Identifier: BSD-3-Clause
// Frames for tests: owned buffers, reproducible random contents, and the
// comparisons that report the first differing pixel.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "veldarin.h"

namespace vtest {

using Frame = std::vector<int16_t>;

inline Frame MakeFrame(int16_t fill = 0) { return Frame(IMG_PIXELS, fill); }

inline int16_t& At(Frame& f, int r, int c) { return f[r * IMG_SIDE + c]; }
inline int16_t At(const Frame& f, int r, int c) { return f[r * IMG_SIDE + c]; }

// splitmix64: small, fast and the same on every platform.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo .. hi, both included.
  int32_t Range(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(
                    Next() % static_cast<uint64_t>(int64_t{hi} - lo + 1));
  }
};

// Every pixel uniform over lo .. hi (the whole 16-bit range by default).
inline Frame RandomFrame(uint64_t seed, int32_t lo = -32768,
                         int32_t hi = 32767) {
  Rng rng(seed);
  Frame f(IMG_PIXELS);
  for (auto& p : f) p = static_cast<int16_t>(rng.Range(lo, hi));
  return f;
}

// Random values with about one pixel in eight blank.
inline Frame RandomFrameWithBlanks(uint64_t seed, int32_t lo = -32768,
                                   int32_t hi = 32767) {
  Rng rng(seed ^ 0xB1A4Cull);
  Frame f = RandomFrame(seed, lo, hi);
  for (auto& p : f)
    if (rng.Next() % 8 == 0) p = IMG_BLANK;
  return f;
}

// FNV-1a over the frame's little-endian bytes: a word that stands for a
// whole frame.
inline uint64_t Digest(const Frame& f) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int16_t p : f) {
    for (int shift : {0, 8}) {
      h ^= (static_cast<uint16_t>(p) >> shift) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  return h;
}

// Fails with the first pixel that differs, naming its row and column.
inline ::testing::AssertionResult SameFrame(const Frame& expected,
                                            const Frame& actual) {
  for (int i = 0; i < IMG_PIXELS; ++i) {
    if (expected[i] != actual[i]) {
      return ::testing::AssertionFailure()
             << "pixel (" << i / IMG_SIDE << ", " << i % IMG_SIDE
             << "): expected " << expected[i] << ", got " << actual[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vtest
