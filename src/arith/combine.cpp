#include "arith/combine.h"

namespace veldarin {

void RowCombineBlankTail(int16_t* dst, const int16_t* a, const int16_t* b,
                         CombineOp op, int32_t skip) {
  const int32_t n = IMG_SIDE - skip;
  for (int32_t c = 0; c < n; ++c) dst[c] = PixCombine(op, a[c], b[c + skip]);
  ImgFillBlankRun(dst, n, IMG_SIDE);
}

void RowCombineBlankHead(int16_t* dst, const int16_t* a, const int16_t* b,
                         CombineOp op, int32_t skip) {
  ImgFillBlankRun(dst, 0, skip);
  for (int32_t c = skip; c < IMG_SIDE; ++c)
    dst[c] = PixCombine(op, a[c], b[c - skip]);
}

void BlankRows_C(int16_t* first, int32_t count) {
  for (int32_t r = 0; r < count; ++r)
    ImgFillBlankRun(first + r * IMG_SIDE, 0, IMG_SIDE);
}

AlignCase ImgCombine(int16_t* dst, const int16_t* a, const int16_t* b,
                     CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                     int32_t magY, const RowCombineKernels& rows,
                     bool blank_uncovered) {
  const AlignCase which = AlignClassify(orgX, orgY, magX, magY);
  const int64_t dx = orgX != 0 ? int64_t{magX} : -int64_t{magX};
  const int64_t dy = orgY != 0 ? int64_t{magY} : -int64_t{magY};
  if (dx <= -IMG_SIDE || dx >= IMG_SIDE || dy <= -IMG_SIDE || dy >= IMG_SIDE) {
    if (blank_uncovered) rows.blank_rows(dst, IMG_SIDE);
    return which;
  }
  // Within the frame the shift fits 32 bits. b moving right leaves the head
  // of each row uncovered, moving left the tail; moving down leaves the top
  // rows uncovered, moving up the bottom ones.
  const int32_t skip = static_cast<int32_t>(dx < 0 ? -dx : dx);
  const int32_t shift = static_cast<int32_t>(dy < 0 ? -dy : dy);
  const int32_t first = dy > 0 ? shift : 0;
  const int32_t end = dy > 0 ? IMG_SIDE : IMG_SIDE - shift;
  if (blank_uncovered) {
    rows.blank_rows(dst, first);
    rows.blank_rows(dst + end * IMG_SIDE, IMG_SIDE - end);
  }
  for (int32_t r = first; r < end; ++r) {
    const int16_t* brow = b + (r - static_cast<int32_t>(dy)) * IMG_SIDE;
    int16_t* drow = dst + r * IMG_SIDE;
    const int16_t* arow = a + r * IMG_SIDE;
    if (dx > 0) {
      rows.blank_head(drow, arow, brow, op, skip);
    } else {
      rows.blank_tail(drow, arow, brow, op, skip);
    }
  }
  return which;
}

}  // namespace veldarin
