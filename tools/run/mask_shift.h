// The shift of a mask frame that best matches a frame: the search behind
// `sub --auto-shift R`.
#pragma once

#include <stdint.h>

namespace vtool {

struct ShiftMatch {
  int dx = 0, dy = 0;    // the mask's shift, as --dx and --dy take it
  bool overlap = false;  // false: no shift leaves a pixel pair to compare
  int64_t sum = 0;       // sum of |frame - shifted mask| over the pairs
  int64_t count = 0;     // pixel pairs compared
};

// Tries every shift within -radius .. radius on both axes and keeps the one
// with the least mean absolute difference over the pixels where neither
// frame is blank and the shifted mask has a pixel. Ties go to the least
// |dx| + |dy|, then the least |dy|, then the least |dx|, then negative dy
// before positive, then negative dx before positive. With no overlap at any
// shift the answer is 0, 0.
ShiftMatch FindMaskShift(const int16_t* frame, const int16_t* mask, int radius);

// The pairs and their difference at one shift.
ShiftMatch MatchAt(const int16_t* frame, const int16_t* mask, int dx, int dy);

}  // namespace vtool
