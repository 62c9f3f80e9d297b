// SPDX-License-Identifier: BSD-3-Clause
#include "arith/combine.h"

#include <string.h>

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

namespace {

// The rows of dst that b covers, and how far b's rows and columns lie from
// them. none: b moves 512 or more on an axis and covers nothing.
struct Cover {
  bool none;
  int32_t skip;        // uncovered columns at the head (b right) or tail
  bool head;           // b moves right
  int32_t first, end;  // covered rows
  int32_t dy;          // dst row r pairs with b row r - dy
};

Cover CoverOf(int32_t orgX, int32_t orgY, int32_t magX, int32_t magY) {
  const int64_t dx = orgX != 0 ? int64_t{magX} : -int64_t{magX};
  const int64_t dy = orgY != 0 ? int64_t{magY} : -int64_t{magY};
  if (dx <= -IMG_SIDE || dx >= IMG_SIDE || dy <= -IMG_SIDE || dy >= IMG_SIDE)
    return {true, 0, false, 0, 0, 0};
  // Within the frame the shift fits 32 bits. b moving right leaves the head
  // of each row uncovered, moving left the tail; moving down leaves the top
  // rows uncovered, moving up the bottom ones.
  const int32_t shift = static_cast<int32_t>(dy < 0 ? -dy : dy);
  return {false,
          static_cast<int32_t>(dx < 0 ? -dx : dx),
          dx > 0,
          dy > 0 ? shift : 0,
          dy > 0 ? IMG_SIDE : IMG_SIDE - shift,
          static_cast<int32_t>(dy)};
}

void CombineRow(const RowCombineKernels& rows, const Cover& cover,
                int16_t* drow, const int16_t* arow, const int16_t* brow,
                CombineOp op) {
  if (cover.head) {
    rows.blank_head(drow, arow, brow, op, cover.skip);
  } else {
    rows.blank_tail(drow, arow, brow, op, cover.skip);
  }
}

}  // namespace

AlignCase ImgCombine(int16_t* dst, const int16_t* a, const int16_t* b,
                     CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                     int32_t magY, const RowCombineKernels& rows,
                     bool blank_uncovered) {
  const AlignCase which = AlignClassify(orgX, orgY, magX, magY);
  const Cover cover = CoverOf(orgX, orgY, magX, magY);
  if (cover.none) {
    if (blank_uncovered) rows.blank_rows(dst, IMG_SIDE);
    return which;
  }
  if (blank_uncovered) {
    rows.blank_rows(dst, cover.first);
    rows.blank_rows(dst + cover.end * IMG_SIDE, IMG_SIDE - cover.end);
  }
  for (int32_t r = cover.first; r < cover.end; ++r) {
    CombineRow(rows, cover, dst + r * IMG_SIDE, a + r * IMG_SIDE,
               b + (r - cover.dy) * IMG_SIDE, op);
  }
  return which;
}

AlignCase ImgCombine_C(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY) {
  ImgFillBlank(dst);
  return ImgCombine(dst, a, b, op, orgX, orgY, magX, magY);
}

AlignCase ImgCombineShared(int16_t* dst, const int16_t* a, const int16_t* b,
                           CombineOp op, int32_t orgX, int32_t orgY,
                           int32_t magX, int32_t magY,
                           const RowCombineKernels& rows) {
  const AlignCase which = AlignClassify(orgX, orgY, magX, magY);
  const Cover cover = CoverOf(orgX, orgY, magX, magY);
  if (cover.none) {
    rows.blank_rows(dst, IMG_SIDE);
    return which;
  }
  // The row routines read copies of the source rows on the stack, so they
  // never see the row they write. When dst is b, rows run in the order in
  // which each b row is copied before its own place in dst is written:
  // bottom up when b moves down.
  alignas(32) int16_t arow[IMG_SIDE], brow[IMG_SIDE];
  const bool up = dst == b && cover.dy > 0;
  const int32_t count = cover.end - cover.first;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = up ? cover.end - 1 - i : cover.first + i;
    const int16_t* a_row = a + r * IMG_SIDE;
    const int16_t* b_row = b + (r - cover.dy) * IMG_SIDE;
    if (a_row == dst + r * IMG_SIDE) {
      memcpy(arow, a_row, sizeof arow);
      a_row = arow;
    }
    if (b == dst) {
      memcpy(brow, b_row, sizeof brow);
      b_row = brow;
    }
    CombineRow(rows, cover, dst + r * IMG_SIDE, a_row, b_row, op);
  }
  // The uncovered rows may have been read as b rows; blank them last.
  rows.blank_rows(dst, cover.first);
  rows.blank_rows(dst + cover.end * IMG_SIDE, IMG_SIDE - cover.end);
  return which;
}

}  // namespace veldarin
