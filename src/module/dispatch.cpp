#include "module/dispatch.h"

#include "filter/smooth.h"
#include "frame/frame.h"
#include "geometry/geometry.h"
#include "module/cpu_features.h"

namespace veldarin {

namespace {

// The reference: blank the whole frame first, then combine what b covers.
AlignCase ImgCombine_C(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY) {
  ImgFillBlank(dst);
  return ImgCombine(dst, a, b, op, orgX, orgY, magX, magY);
}

}  // namespace

const Kernels kKernels_C = {"C",       RlRvsl_C,     ImgClkw_C,
                            ImgMove_C, ImgCombine_C, SmthSharp_C};
const Kernels kKernels_SSE2 = {"SSE2",       RlRvsl_SSE2,     ImgClkw_SSE2,
                               ImgMove_SSE2, ImgCombine_SSE2, SmthSharp_SSE2};
const Kernels kKernels_AVX2 = {"AVX2",       RlRvsl_AVX2,     ImgClkw_AVX2,
                               ImgMove_AVX2, ImgCombine_AVX2, SmthSharp_AVX2};

const Kernels& ActiveKernels() {
  const uint32_t features = CpuFeatures();
  if (features & CPU_AVX2) return kKernels_AVX2;
  if (features & CPU_SSE2) return kKernels_SSE2;
  return kKernels_C;
}

}  // namespace veldarin
