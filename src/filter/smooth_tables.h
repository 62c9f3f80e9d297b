// SPDX-License-Identifier: BSD-3-Clause
// The weights of the 5 x 5 filter: one ring shared by both kinds, and a
// centre weight and gain for each kind and strength.
#pragma once

#include <stdint.h>

namespace veldarin {

// Ring weights, row by row; the centre cell is always replaced from
// SMTH_CENTRE and carries no weight here.
inline constexpr int32_t SMTH_TEMPLATE[25] = {
    32,  64,  192, 64,  32,   //
    64,  416, 832, 416, 64,   //
    192, 832, 0,   832, 192,  //
    64,  416, 832, 416, 64,   //
    32,  64,  192, 64,  32,
};

// Indexed by kind * 5 + level - 1: sharpening strengths 1 to 5, then
// smoothing strengths 1 to 5.
inline constexpr int32_t SMTH_CENTRE[10] = {19744, 11776, 9248, 8080, 7440,
                                            13360, 5392,  2848, 1680, 1056};
inline constexpr int32_t SMTH_GAIN[10] = {2520, 6248, 11784, 19976, 32264,
                                          1696, 2848, 3632,  4152,  4504};

constexpr int32_t SmthRingSum() {
  int32_t sum = 0;
  for (int32_t w : SMTH_TEMPLATE) sum += w;
  return sum;
}

// W x G for one entry: W is the sum of all 25 weights, the ring negated
// when sharpening. Kept near 2^25 so that a uniform area keeps its level.
constexpr int64_t SmthUnitGain(int index) {
  const int64_t ring = index < 5 ? -SmthRingSum() : SmthRingSum();
  return (SMTH_CENTRE[index] + ring) * SMTH_GAIN[index];
}

constexpr bool SmthGainsNearUnity() {
  for (int i = 0; i < 10; ++i) {
    // Within 0.9987 .. 1.0022 times 2^25.
    const int64_t wg = SmthUnitGain(i);
    if (wg * 10000 < int64_t{9987} << 25 || wg * 10000 > int64_t{10022} << 25)
      return false;
  }
  return true;
}

static_assert(SmthRingSum() == 6400, "ring weights must sum to 6400");
static_assert(SmthGainsNearUnity(), "W x G must stay within 2^25 +0.22 -0.13%");

}  // namespace veldarin
