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
// and for rows of any value, column j = 0 .. 2 of the kernel (the columns
// C - 2 + j and C + 2 - j) as two pairs for the rows above the centre and
// the rows below it, whose weights mirror them (k[j], k[5 + j]), and the
// centre row's cell alone (k[10 + j], 0).
struct SmthPairWeights {
  SmthPairs whole;
  int32_t column_outer[3], column_middle[3];
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

}  // namespace veldarin
