// SPDX-License-Identifier: BSD-3-Clause
#include "filter/smooth_rows.h"

#include <stdint.h>

#include "filter/smooth.h"
#include "filter/smooth_tables.h"

namespace veldarin {

namespace {

// The grouping into q00 .. q12 holds only for a ring that is the same after
// flipping it top to bottom, left to right and about its diagonal.
constexpr bool SmthRingSymmetric() {
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const int32_t w = SMTH_TEMPLATE[i * 5 + j];
      if (w != SMTH_TEMPLATE[(4 - i) * 5 + j] ||
          w != SMTH_TEMPLATE[i * 5 + 4 - j] || w != SMTH_TEMPLATE[j * 5 + i])
        return false;
    }
  }
  return true;
}
static_assert(SmthRingSymmetric(), "the vector filter groups mirrored pixels");

// Rows of any value are summed in 32-bit lanes, across each source row and
// then down five rows: every partial sum is at most the kernel's sum of
// |weights| times 32768, which must stay below 2^31; and |S >> 14| below
// 2^17, where the 16-bit processors' gain multiply holds.
constexpr bool SmthSumsFit32() {
  for (int32_t centre : SMTH_CENTRE) {
    const int64_t bound = (int64_t{SmthRingSum()} + centre) * 32768;
    if (bound >= int64_t{1} << 31 || (bound >> 14) >= int64_t{1} << 17)
      return false;
  }
  return true;
}
static_assert(SmthSumsFit32(), "sums of any 16-bit pixels fit 32 bits");

// Two 16-bit weights in one 32-bit lane, the first for the even element of
// an interleaved pair, as the 16-bit multiply-add takes them.
int32_t Pair(int32_t first, int32_t second) {
  return static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                              (static_cast<uint32_t>(first) & 0xFFFFu));
}

}  // namespace

SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level) {
  // Every weight lies within +-19744, so no pair multiply-add meets its one
  // overflow (-32768 * -32768 twice).
  int32_t k[25];
  int32_t gain = 0;
  SmthLoadKernel(kind, level, k, &gain);
  SmthPairWeights w = {
      {Pair(k[0], k[1]), Pair(k[2], k[6]), Pair(k[7], k[12])}, {}, gain};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t* row = k + i * 5;
    const int32_t even[3] = {Pair(row[0], row[1]), Pair(row[2], row[3]),
                             Pair(row[4], 0)};
    const int32_t odd[3] = {Pair(0, row[0]), Pair(row[1], row[2]),
                            Pair(row[3], row[4])};
    for (int32_t t = 0; t < 3; ++t) {
      w.rows[i][0][t] = even[t];
      w.rows[i][1][t] = odd[t];
    }
  }
  return w;
}

}  // namespace veldarin
