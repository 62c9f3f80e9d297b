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
// scalar filter: the five groups and the centre for rows in the clamp range;
// for rows of any value, rows[k][0] weighs columns C - 2 and C - 1 of kernel
// row k = 0 .. 2, paired (and so C + 2 and C + 1, and kernel row 4 - k), and
// rows[k][1] column C paired with a weight of 0.
struct SmthPairWeights {
  SmthPairs whole;
  int32_t rows[3][2];
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

}  // namespace veldarin
