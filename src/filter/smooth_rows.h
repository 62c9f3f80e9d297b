// What the vector filters share that does not depend on the vector width:
// their weights, paired as the 16-bit multiply-adds take them.
#pragma once

#include <stdint.h>

#include "frame/frame.h"

namespace veldarin {

// Two 16-bit weights in each 32-bit lane, as the multiply-adds of the
// interleaved groups take them.
struct SmthPairs {
  int32_t q00_q01, q02_q11, q12_centre;
};

// The weights for a valid kind and level, built from the same kernel as the
// scalar filter: whole pixels; split pixels, high part (ring times 8) and
// low part (the corner weight and the other groups' multiples of it).
struct SmthPairWeights {
  SmthPairs whole, high;
  int32_t low_corner;
  int16_t low_q01, low_q02, low_q11, low_q12;
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

// The part of a pixel held in the high and the low bits.
constexpr int32_t SMTH_SPLIT_SHIFT = 3;
constexpr int16_t SMTH_SPLIT_LOW = (1 << SMTH_SPLIT_SHIFT) - 1;

}  // namespace veldarin
