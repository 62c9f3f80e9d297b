#include "run/mask_shift.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "veldarin.h"

namespace vtool {

namespace {

// Shifts in the order the ties go: an earlier one wins an equal mean.
bool ComesFirst(int ax, int ay, int bx, int by) {
  const int a1 = abs(ax) + abs(ay), b1 = abs(bx) + abs(by);
  if (a1 != b1) return a1 < b1;
  if (abs(ay) != abs(by)) return abs(ay) < abs(by);
  if (abs(ax) != abs(bx)) return abs(ax) < abs(bx);
  if (ay != by) return ay < by;
  return ax < bx;
}

}  // namespace

ShiftMatch MatchAt(const int16_t* frame, const int16_t* mask, int dx, int dy) {
  // The shifted mask's pixel at (r, c) is mask(r - dy, c - dx).
  ShiftMatch m;
  m.dx = dx;
  m.dy = dy;
  const int r0 = std::max(0, dy), r1 = std::min(int{IMG_SIDE}, IMG_SIDE + dy);
  const int c0 = std::max(0, dx), c1 = std::min(int{IMG_SIDE}, IMG_SIDE + dx);
  for (int r = r0; r < r1; ++r) {
    const int16_t* a = frame + r * IMG_SIDE;
    const int16_t* b = mask + (r - dy) * IMG_SIDE - dx;
    // One row's sum stays below 512 * 65535: 32 bits, which vectorises.
    int32_t sum = 0, count = 0;
    for (int c = c0; c < c1; ++c) {
      const int32_t x = a[c], y = b[c];
      const int32_t both = (x != IMG_BLANK) & (y != IMG_BLANK);
      const int32_t d = x > y ? x - y : y - x;
      sum += both * d;
      count += both;
    }
    m.sum += sum;
    m.count += count;
  }
  m.overlap = m.count > 0;
  return m;
}

ShiftMatch FindMaskShift(const int16_t* frame, const int16_t* mask,
                         int radius) {
  std::vector<std::pair<int, int>> order;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) order.emplace_back(dx, dy);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return ComesFirst(a.first, a.second, b.first, b.second);
  });
  ShiftMatch best;
  for (const auto& [dx, dy] : order) {
    const ShiftMatch m = MatchAt(frame, mask, dx, dy);
    if (!m.overlap) continue;
    // Means compared as fractions, exactly: only a strictly smaller mean
    // displaces a shift that comes first.
    if (!best.overlap || m.sum * best.count < best.sum * m.count) best = m;
  }
  return best;
}

}  // namespace vtool
