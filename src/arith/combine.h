// SPDX-License-Identifier: BSD-3-Clause
// The engine behind ImgSub and ImgAdd: lay b over a with a shift and combine
// them pixel by pixel.
#pragma once

#include <stdint.h>

#include "frame/frame.h"

namespace veldarin {

enum CombineOp : int32_t { COMBINE_SUB = 0, COMBINE_AVG = 1 };

using AlignCase = int32_t;  // ALIGN_NONE .. ALIGN_RIGHT_DOWN of veldarin.h

// The case from the two direction flags (zero or not) and, when both flags
// are zero, whether any distance is non-zero.
constexpr AlignCase AlignClassify(int32_t orgX, int32_t orgY, int32_t magX,
                                  int32_t magY) {
  if (orgX == 0 && orgY == 0)
    return magX == 0 && magY == 0 ? ALIGN_NONE : ALIGN_LEFT_UP;
  if (orgX == 0) return ALIGN_LEFT_DOWN;
  if (orgY == 0) return ALIGN_RIGHT_UP;
  return ALIGN_RIGHT_DOWN;
}

// a - b clamped at 32 bits, or the mean rounded up, formed without a signed
// division: a + b + 65537 is positive for all 16-bit inputs, so a shift
// halves it exactly as the floor would.
constexpr int16_t PixCombine(CombineOp op, int16_t a, int16_t b) {
  if (op == COMBINE_SUB) return PixClamped(int32_t{a} - int32_t{b});
  const int32_t t = int32_t{a} + int32_t{b} + 65537;
  return PixClamped((t >> 1) - 32768);
}

// Combine columns 0 .. 511 - skip of a row with b's columns skip .. 511 and
// blank the last skip columns. skip is 0 .. 512.
void RowCombineBlankTail(int16_t* dst, const int16_t* a, const int16_t* b,
                         CombineOp op, int32_t skip);
// Blank the first skip columns and combine columns skip .. 511 with b's
// columns 0 .. 511 - skip. skip is 0 .. 512.
void RowCombineBlankHead(int16_t* dst, const int16_t* a, const int16_t* b,
                         CombineOp op, int32_t skip);

// Blank count whole rows from first on.
void BlankRows_C(int16_t* first, int32_t count);

// The row routines of one instruction set.
struct RowCombineKernels {
  void (*blank_tail)(int16_t*, const int16_t*, const int16_t*, CombineOp,
                     int32_t);
  void (*blank_head)(int16_t*, const int16_t*, const int16_t*, CombineOp,
                     int32_t);
  void (*blank_rows)(int16_t*, int32_t);
};
inline constexpr RowCombineKernels kRowCombine_C = {
    RowCombineBlankTail, RowCombineBlankHead, BlankRows_C};

// Writes the rows that b covers and returns the case; the other rows are
// left alone, so dst must be wholly blank already, unless blank_uncovered
// asks for them to be blanked here. b moves by dx = orgX ? magX : -magX,
// dy = orgY ? magY : -magY, taken at 64 bits so that no distance overflows;
// a shift of 512 or more on either axis reads nothing of b.
AlignCase ImgCombine(int16_t* dst, const int16_t* a, const int16_t* b,
                     CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                     int32_t magY,
                     const RowCombineKernels& rows = kRowCombine_C,
                     bool blank_uncovered = false);

// The reference for ImgSub and ImgAdd: blank the whole frame, then combine
// what b covers. dst must not overlap a or b.
AlignCase ImgCombine_C(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY);

// The same frame when dst is a, b or both: each visited row is combined
// from copies of its source rows, in an order that reads every b row before
// it is overwritten, and the uncovered rows are blanked at the end.
AlignCase ImgCombineShared(int16_t* dst, const int16_t* a, const int16_t* b,
                           CombineOp op, int32_t orgX, int32_t orgY,
                           int32_t magX, int32_t magY,
                           const RowCombineKernels& rows);

}  // namespace veldarin
