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

void ImgMove_C(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
               int32_t magX, int32_t magY) {
  // The fill is complete before src is read, so dst given as src ends blank.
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

}  // namespace veldarin
