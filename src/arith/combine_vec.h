// SPDX-License-Identifier: BSD-3-Clause
// The row routines of ImgCombine for any vector width V (VecSSE2, VecAVX2,
// VecAVX512), included by the instruction-set files only.
#pragma once

#include <stdint.h>

#include "arith/combine.h"
#include "frame/vec_runs.h"

namespace veldarin {

template <class V>
struct CombineVec {
  using T = typename V::V;

  template <CombineOp kOp>
  static T Pixels(T a, T b) {
    return kOp == COMBINE_SUB ? V::SubClamped(a, b) : V::AvgClamped(a, b);
  }

  // dst[i] = op(a[i], b[i]) for n pixels; a short run goes through the same
  // vector operation one pixel at a time.
  template <CombineOp kOp>
  static void Run(int16_t* dst, const int16_t* a, const int16_t* b, int32_t n) {
    ForRun<V>(
        n,
        [&](int32_t i) {
          V::Store(dst + i, Pixels<kOp>(V::Load(a + i), V::Load(b + i)));
        },
        [&](int32_t i) {
          dst[i] = V::First(Pixels<kOp>(V::Splat(a[i]), V::Splat(b[i])));
        });
  }

  static void Run(int16_t* dst, const int16_t* a, const int16_t* b,
                  CombineOp op, int32_t n) {
    if (op == COMBINE_SUB) {
      Run<COMBINE_SUB>(dst, a, b, n);
    } else {
      Run<COMBINE_AVG>(dst, a, b, n);
    }
  }

  static void BlankTail(int16_t* dst, const int16_t* a, const int16_t* b,
                        CombineOp op, int32_t skip) {
    Run(dst, a, b + skip, op, IMG_SIDE - skip);
    BlankRun<V>(dst + IMG_SIDE - skip, skip);
  }

  static void BlankHead(int16_t* dst, const int16_t* a, const int16_t* b,
                        CombineOp op, int32_t skip) {
    BlankRun<V>(dst, skip);
    Run(dst + skip, a + skip, b, op, IMG_SIDE - skip);
  }

  static void BlankRows(int16_t* first, int32_t count) {
    BlankRun<V>(first, count * IMG_SIDE);
  }

  static constexpr RowCombineKernels kRows = {BlankTail, BlankHead, BlankRows};
};

// The whole of ImgSub or ImgAdd with each destination pixel written once: no
// blank fill first.
template <class V>
AlignCase CombineFrame(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY) {
  return ImgCombine(dst, a, b, op, orgX, orgY, magX, magY, CombineVec<V>::kRows,
                    /*blank_uncovered=*/true);
}

}  // namespace veldarin
