// SPDX-License-Identifier: BSD-3-Clause
// The shift of a mask frame that best matches a frame: the search behind
// `sub --auto-shift R`, run by the library's widest kernel table that this
// processor and VELDARIN_ISA allow.
#pragma once

#include <stdint.h>

#include "search/mask_search.h"

namespace vtool {

using veldarin::ShiftMatch;

// Tries every shift within -radius .. radius on both axes and keeps the one
// with the least mean absolute difference over the pixels where neither
// frame is blank and the shifted mask has a pixel. Ties go to the least
// |dx| + |dy|, then the least |dy|, then the least |dx|, then negative dy
// before positive, then negative dx before positive. With no overlap at any
// shift the answer is 0, 0.
ShiftMatch FindMaskShift(const int16_t* frame, const int16_t* mask, int radius);

}  // namespace vtool
