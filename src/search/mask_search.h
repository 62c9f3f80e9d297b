// SPDX-License-Identifier: BSD-3-Clause
// The shift of a mask frame that best matches a frame: the search behind
// mask subtraction with an automatic shift. Not an export: the tool and the
// tests reach it through the kernel tables (module/dispatch.h).
#pragma once

#include <stdint.h>

namespace veldarin {

struct ShiftMatch {
  int32_t dx = 0, dy = 0;  // the mask's shift: right and down positive
  bool overlap = false;    // false: no pixel pair to compare at this shift
  int64_t sum = 0;         // sum of |frame - shifted mask| over the pairs
  int64_t count = 0;       // pixel pairs compared
};

// The widest search the vector kernels take in one go; a wider one runs the
// scalar search.
constexpr int32_t kMaxSearchRadius = 32;

// The pairs and their difference at one shift: the pixels (r, c) where the
// frame and the mask's pixel (r - dy, c - dx) both exist and neither is
// blank.
ShiftMatch MatchAt(const int16_t* frame, const int16_t* mask, int32_t dx,
                   int32_t dy);

// Whether m beats best: a strictly smaller mean absolute difference (the
// means compared exactly, as fractions), or an equal one at a shift that
// comes first: the least |dx| + |dy|, then the least |dy|, then the least
// |dx|, then negative dy before positive, then negative dx before positive.
// A shift without pairs never wins.
bool BeatsMatch(const ShiftMatch& m, const ShiftMatch& best);

// Every shift within -radius .. radius on both axes, the best as BeatsMatch
// orders them; with no overlap at any shift the answer is 0, 0 without
// overlap. The scalar reference.
ShiftMatch FindShift_C(const int16_t* frame, const int16_t* mask,
                       int32_t radius);

}  // namespace veldarin
