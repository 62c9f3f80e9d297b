// SPDX-License-Identifier: BSD-3-Clause
#include "search/mask_search.h"

#include <stdlib.h>

#include <algorithm>

#include "veldarin.h"

namespace veldarin {

namespace {

bool ComesFirst(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  const int32_t a1 = abs(ax) + abs(ay), b1 = abs(bx) + abs(by);
  if (a1 != b1) return a1 < b1;
  if (abs(ay) != abs(by)) return abs(ay) < abs(by);
  if (abs(ax) != abs(bx)) return abs(ax) < abs(bx);
  if (ay != by) return ay < by;
  return ax < bx;
}

}  // namespace

ShiftMatch MatchAt(const int16_t* frame, const int16_t* mask, int32_t dx,
                   int32_t dy) {
  ShiftMatch m;
  m.dx = dx;
  m.dy = dy;
  // Clips to the rows both frames have: dy = 3 gives frame rows 3 .. 511 against mask rows 0 ..
  // 508. A shift of IMG_SIDE or more leaves the range empty, so the match has no overlap.
  const int32_t r0 = std::max(0, dy),
                r1 = std::min(int32_t{IMG_SIDE}, IMG_SIDE + dy);
  const int32_t c0 = std::max(0, dx),
                c1 = std::min(int32_t{IMG_SIDE}, IMG_SIDE + dx);
  for (int32_t r = r0; r < r1; ++r) {
    const int16_t* a = frame + r * IMG_SIDE;
    const int16_t* b = mask + (r - dy) * IMG_SIDE;
    // A row's sum stays below 512 * 65535: 32 bits, and no branch, so that
    // the compiler may vectorise even this loop.
    int32_t sum = 0, count = 0;
    for (int32_t c = c0; c < c1; ++c) {
      const int32_t x = a[c], y = b[c - dx];
      const int32_t both = (x != IMG_BLANK) & (y != IMG_BLANK);
      // both is 0 or 1, so a pair with a blank adds nothing to either total.
      sum += both * (x > y ? x - y : y - x);
      count += both;
    }
    m.sum += sum;
    m.count += count;
  }
  m.overlap = m.count > 0;
  return m;
}

bool BeatsMatch(const ShiftMatch& m, const ShiftMatch& best) {
  if (!m.overlap) return false;
  // Needed before the products: a best with sum and count 0 would make both of them 0 and look
  // like a tie.
  if (!best.overlap) return true;
  // At most 512 * 512 * 65535 times 512 * 512: well inside 64 bits.
  const int64_t mine = m.sum * best.count, theirs = best.sum * m.count;
  // Cross-multiplied means: 10 over 4 pairs against 6 over 2 compares 20 with 24, so 2.5 beats 3
  // without rounding.
  if (mine != theirs) return mine < theirs;
  return ComesFirst(m.dx, m.dy, best.dx, best.dy);
}

ShiftMatch FindShift_C(const int16_t* frame, const int16_t* mask,
                       int32_t radius) {
  ShiftMatch best;
  // A negative radius runs no iteration and returns the default match, without overlap.
  for (int32_t dy = -radius; dy <= radius; ++dy)
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const ShiftMatch m = MatchAt(frame, mask, dx, dy);
      if (BeatsMatch(m, best)) best = m;
    }
  return best;
}

}  // namespace veldarin
