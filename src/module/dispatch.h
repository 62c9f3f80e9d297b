// One table of kernels per instruction set, and the choice among them. Every
// table gives the same bits; tests and benchmarks call each one directly.
#pragma once

#include <stdint.h>

#include "arith/combine.h"

namespace veldarin {

struct Kernels {
  const char* name;
  // dst and src are different frames.
  void (*mirror)(int16_t* dst, const int16_t* src);
  void (*rotate)(int16_t* dst, const int16_t* src);
  // The whole translation, blank band included, for any arguments.
  void (*move)(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
               int32_t magX, int32_t magY);
  // The whole of ImgSub or ImgAdd, blank fill included, for any arguments.
  AlignCase (*combine)(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY);
  // The filter, for kind 0 or 1 and level 1 .. 5 only.
  void (*smooth)(int16_t* dst, const int16_t* src, int32_t kind, int32_t level);
};

extern const Kernels kKernels_C;
extern const Kernels kKernels_SSE2;
extern const Kernels kKernels_AVX2;

// The fastest table that this processor runs.
const Kernels& ActiveKernels();

}  // namespace veldarin
