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

// The low parts of split pixels are weighed as multiples of the corner.
constexpr bool SmthRingMultiplesOfCorner() {
  for (int32_t w : SMTH_TEMPLATE)
    if (w % SMTH_TEMPLATE[0] != 0) return false;
  return true;
}
static_assert(SmthRingMultiplesOfCorner(), "ring weights are corner multiples");

// The high part of any 16-bit pixel lies in the clamp range, so its group
// sums fit 16 bits like those of in-range pixels; the ring times the part's
// unit still fits a 16-bit weight.
static_assert((INT16_MIN >> SMTH_SPLIT_SHIFT) >= PIX_MIN &&
                  (INT16_MAX >> SMTH_SPLIT_SHIFT) <= PIX_MAX,
              "high parts stay in the clamp range");
constexpr bool SmthHighWeightsFit() {
  for (int32_t w : SMTH_TEMPLATE)
    if ((w << SMTH_SPLIT_SHIFT) > INT16_MAX) return false;
  return true;
}
static_assert(SmthHighWeightsFit(), "ring weights of high parts fit 16 bits");

// Two 16-bit weights in one 32-bit lane, the first for the even element of
// an interleaved pair, as the 16-bit multiply-add takes them.
int32_t Pair(int32_t first, int32_t second) {
  return static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                              (static_cast<uint32_t>(first) & 0xFFFFu));
}

}  // namespace

SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level) {
  // Every weight lies within +-19744 (the ring times 8 within +-6656), so no
  // pair multiply-add meets its one overflow (-32768 * -32768 twice).
  int32_t k[25];
  int32_t gain = 0;
  SmthLoadKernel(kind, level, k, &gain);
  constexpr int32_t kHigh = 1 << SMTH_SPLIT_SHIFT;
  const auto multiple = [&](int i) {
    return static_cast<int16_t>(k[i] / k[0]);
  };
  return {{Pair(k[0], k[1]), Pair(k[2], k[6]), Pair(k[7], k[12])},
          {Pair(kHigh * k[0], kHigh * k[1]), Pair(kHigh * k[2], kHigh * k[6]),
           Pair(kHigh * k[7], k[12])},
          Pair(k[0], 0),
          multiple(1),
          multiple(2),
          multiple(6),
          multiple(7),
          gain};
}

}  // namespace veldarin
