// SPDX-License-Identifier: BSD-3-Clause
#include <string.h>

#include "frame/frame.h"
#include "geometry/geometry.h"

namespace veldarin {

Span WindowSpan(int32_t org, int32_t mag) {
  const int64_t size = IMG_SIDE - int64_t{mag};
  if (mag >= IMG_SIDE || size <= 0) return {0, 0, 0};
  const int64_t shift = 2 * int64_t{org} - mag;
  int64_t first = org;
  int64_t end = int64_t{org} + size;
  if (first < 0) first = 0;
  if (first < shift) first = shift;
  if (end > IMG_SIDE) end = IMG_SIDE;
  if (end > IMG_SIDE + shift) end = IMG_SIDE + shift;
  if (end <= first) return {0, 0, 0};
  return {static_cast<int32_t>(first), static_cast<int32_t>(first - shift),
          static_cast<int32_t>(end - first)};
}

void Move_C(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
            int32_t magX, int32_t magY) {
  ImgFillBlank(dst);
  const Span cols = WindowSpan(orgX, magX);
  const Span rows = WindowSpan(orgY, magY);
  if (cols.count == 0 || rows.count == 0) return;
  for (int32_t k = 0; k < rows.count; ++k) {
    memcpy(dst + (rows.dst_first + k) * IMG_SIDE + cols.dst_first,
           src + (rows.src_first + k) * IMG_SIDE + cols.src_first,
           static_cast<size_t>(cols.count) * sizeof(int16_t));
  }
}

void MoveInPlace(int16_t* frame, int32_t orgX, int32_t orgY, int32_t magX,
                 int32_t magY) {
  const Span cols = WindowSpan(orgX, magX);
  const Span rows = WindowSpan(orgY, magY);
  if (cols.count == 0 || rows.count == 0) {
    ImgFillBlank(frame);
    return;
  }
  // Content moving down is taken from the bottom row up, so that each row
  // is read before the row it lands on is written; a row is finished, its
  // uncovered ends blanked, once no later row reads it.
  const bool down = rows.dst_first > rows.src_first;
  for (int32_t i = 0; i < rows.count; ++i) {
    const int32_t k = down ? rows.count - 1 - i : i;
    int16_t* row = frame + (rows.dst_first + k) * IMG_SIDE;
    memmove(row + cols.dst_first,
            frame + (rows.src_first + k) * IMG_SIDE + cols.src_first,
            static_cast<size_t>(cols.count) * sizeof(int16_t));
    ImgFillBlankRun(row, 0, cols.dst_first);
    ImgFillBlankRun(row, cols.dst_first + cols.count, IMG_SIDE);
  }
  // The rows outside the window may have been read above; blank them last.
  for (int32_t r = 0; r < rows.dst_first; ++r)
    ImgFillBlankRun(frame + r * IMG_SIDE, 0, IMG_SIDE);
  for (int32_t r = rows.dst_first + rows.count; r < IMG_SIDE; ++r)
    ImgFillBlankRun(frame + r * IMG_SIDE, 0, IMG_SIDE);
}

}  // namespace veldarin
