// SPDX-License-Identifier: BSD-3-Clause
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
// for rows of any value, rows[k][p] weighs kernel row k = 0 .. 2 (and 4 - k)
// for the windows of even (p = 0) and odd (p = 1) columns C from a column
// c: the pixel pairs from c - 2, c and c + 2, which are C - 2, C - 1 | C,
// C + 1 | C + 2, C + 3 for even C and C - 3, C - 2 | C - 1, C | C + 1, C + 2
// for odd C, each weight 0 outside the window.
struct SmthPairWeights {
  SmthPairs whole;
  int32_t rows[3][2][3];
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

}  // namespace veldarin
