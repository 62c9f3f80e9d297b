// SPDX-License-Identifier: BSD-3-Clause
// One table of kernels per instruction set, and the choice among them. Every
// table gives the same bits; tests and benchmarks call each one directly.
// Only the in-place entries see a frame that is both source and
// destination; ImgSub and ImgAdd on shared frames go through their row
// routines.
#pragma once

#include <stdint.h>

#include "arith/combine.h"
#include "search/mask_search.h"

namespace veldarin {

struct Kernels {
  const char* name;
  // dst and src are different frames.
  void (*mirror)(int16_t* dst, const int16_t* src);
  void (*rotate)(int16_t* dst, const int16_t* src);
  // The same on one frame, in its place.
  void (*mirror_in_place)(int16_t* frame);
  void (*rotate_in_place)(int16_t* frame);
  // The whole translation, blank band included, for any arguments.
  void (*move)(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
               int32_t magX, int32_t magY);
  // The whole of ImgSub or ImgAdd, blank fill included, for any arguments.
  AlignCase (*combine)(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY);
  // The row routines behind combine, each on rows that do not overlap.
  RowCombineKernels combine_rows;
  // Rows first .. first + count - 1 (within 2 .. 509) of the filtered frame,
  // border columns included, into out one after another, for kind 0 or 1
  // and level 1 .. 5.
  void (*smooth)(int16_t* out, const int16_t* src, int32_t kind, int32_t level,
                 int32_t first, int32_t count);
  // Rows 2 .. 509 of the filtered frame into the frame itself, for kind 0
  // or 1 and level 1 .. 5.
  void (*smooth_in_place)(int16_t* frame, int32_t kind, int32_t level);
  // The mask's best shift against the frame within -radius .. radius.
  ShiftMatch (*find_shift)(const int16_t* frame, const int16_t* mask,
                           int32_t radius);
};

extern const Kernels kKernels_C;
extern const Kernels kKernels_SSE2;
extern const Kernels kKernels_AVX2;
extern const Kernels kKernels_AVX512;

// The table for a set of CPU_* features: the widest they allow.
const Kernels& KernelsFor(uint32_t features);

// The table the exports run: the widest that this processor runs and the
// VELDARIN_ISA setting allows.
const Kernels& ActiveKernels();

// The whole filtered frame from a table's rows, for kind 0 or 1 and level
// 1 .. 5; dst and src are different frames.
void SmoothFrame(const Kernels& k, int16_t* dst, const int16_t* src,
                 int32_t kind, int32_t level);

}  // namespace veldarin
