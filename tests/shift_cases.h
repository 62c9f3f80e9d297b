// SPDX-License-Identifier: BSD-3-Clause
// The four shift arguments of ImgMove, ImgSub and ImgAdd, and the cases that
// every suite runs through them.
#pragma once

#include <limits.h>
#include <stdint.h>

#include <string>

namespace vtest {

struct Shift {
  int32_t orgX, orgY, magX, magY;
};

inline std::string Describe(const Shift& s) {
  std::string text = "(";
  const int32_t args[] = {s.orgX, s.orgY, s.magX, s.magY};
  for (int i = 0; i < 4; ++i) {
    text += std::to_string(args[i]);
    text += i < 3 ? ", " : ")";
  }
  return text;
}

// Inside the contract of every export, at its edges: no shift, each
// direction, a crop, the largest overlap-leaving shift and none at all.
inline constexpr Shift kContractShifts[] = {
    {0, 0, 0, 0},   {5, 7, 5, 7},         {0, 0, 5, 7},
    {5, 0, 5, 7},   {0, 7, 5, 7},         {2, 3, 10, 9},
    {0, 0, 1, 0},   {511, 511, 511, 511}, {0, 0, 511, 511},
    {0, 0, 512, 0}, {512, 512, 512, 512},
};

// Every way out of the contract: negative magnitudes, origins below 0 or
// above their magnitude, magnitudes over 512, and the 32-bit extremes.
inline constexpr Shift kOutOfContractShifts[] = {
    {0, 0, -5, -7},
    {5, 7, -5, -7},
    {3, 0, -1, 0},
    {0, 0, -511, 0},
    {1, 1, -511, -511},
    {0, 0, -512, 0},
    {1, 1, -512, -512},
    {0, 0, -513, -1000},
    {300, 300, -300, -300},
    {-3, -4, 10, 10},
    {-3, 0, 0, 0},
    {-600, 0, 5, 0},
    {-1, -1, 0, 0},
    {9, 2, 4, 1},
    {0, 600, 0, 7},
    {600, 700, 5, 6},
    {511, 0, 0, 0},
    {0, 0, 513, 0},
    {1, 0, 513, 0},
    {0, 0, 0, 1000},
    {513, 513, 513, 513},
    {0, 1, 0, 100000},
    {-7, 100000, 3, 4},
    {INT32_MIN, 0, 5, 0},
    {0, INT32_MIN, 0, 5},
    {0, 0, INT32_MIN, 0},
    {1, 1, INT32_MIN, 0},
    {0, 0, 0, INT32_MIN},
    {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    {INT32_MAX, 0, 5, 0},
    {INT32_MAX, 1, 0, 3},
    {0, INT32_MAX, 0, 5},
    {0, 0, INT32_MAX, 0},
    {-1, -1, 0, INT32_MAX},
    {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
    {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
    {INT32_MIN, INT32_MAX, -1, 1},
};

}  // namespace vtest
