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
// for rows of any value, band[i][p][j] weighs the rows R - 2 + 2p and
// R - 1 + 2p, paired, in column j = 0 .. 2 of the kernel (the columns
// C - 2 + j and C + 2 - j) of output row R + i, i = 0 or 1: row pairs shared
// by two output rows, each weight 0 where a row lies outside its window.
struct SmthPairWeights {
  SmthPairs whole;
  int32_t band[2][3][3];
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

}  // namespace veldarin
