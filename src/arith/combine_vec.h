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

  static constexpr bool kLanes = requires(const int16_t* p, T x) {
    V::LoadLanes(p, 0u, x);
    V::SelectLanes(0u, x, x);
  };

  // dst[c] = op(a[c], b[c - shift]) for columns lo .. hi - 1 of a row and
  // blank elsewhere, in whole vectors from the row's start: the stores keep
  // dst's alignment, where a run from lo would split each of them over two
  // cache lines. b's lanes outside lo .. hi - 1 are never read.
  template <CombineOp kOp>
  static void RunLanes(int16_t* dst, const int16_t* a, const int16_t* b,
                       int32_t shift, int32_t lo, int32_t hi) {
    const T blank = V::Splat(IMG_BLANK);
    for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
      if (c >= lo && c + V::kLanes <= hi) {
        V::Store(dst + c, Pixels<kOp>(V::Load(a + c), V::Load(b + c - shift)));
        continue;
      }
      const int32_t first = lo > c ? lo - c : 0;
      const int32_t end = hi - c < V::kLanes ? hi - c : V::kLanes;
      if (end <= first) {
        V::Store(dst + c, blank);
        continue;
      }
      const uint32_t mask =
          (end == V::kLanes ? ~0u : (1u << end) - 1) & ~((1u << first) - 1);
      // The address of lane 0 may lie outside b's frame; it is only formed.
      const int16_t* from = reinterpret_cast<const int16_t*>(
          reinterpret_cast<uintptr_t>(b) +
          static_cast<uintptr_t>(static_cast<intptr_t>(c - shift) *
                                 intptr_t{sizeof(int16_t)}));
      const T y = V::LoadLanes(from, mask, blank);
      V::Store(dst + c,
               V::SelectLanes(mask, Pixels<kOp>(V::Load(a + c), y), blank));
    }
  }

  static void RunLanes(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t shift, int32_t lo, int32_t hi) {
    if (op == COMBINE_SUB) {
      RunLanes<COMBINE_SUB>(dst, a, b, shift, lo, hi);
    } else {
      RunLanes<COMBINE_AVG>(dst, a, b, shift, lo, hi);
    }
  }

  static void BlankTail(int16_t* dst, const int16_t* a, const int16_t* b,
                        CombineOp op, int32_t skip) {
    if constexpr (kLanes) {
      RunLanes(dst, a, b, op, -skip, 0, IMG_SIDE - skip);
      return;
    }
    Run(dst, a, b + skip, op, IMG_SIDE - skip);
    BlankRun<V>(dst + IMG_SIDE - skip, skip);
  }

  static void BlankHead(int16_t* dst, const int16_t* a, const int16_t* b,
                        CombineOp op, int32_t skip) {
    if constexpr (kLanes) {
      RunLanes(dst, a, b, op, skip, skip, IMG_SIDE);
      return;
    }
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
