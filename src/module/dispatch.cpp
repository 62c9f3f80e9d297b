// SPDX-License-Identifier: BSD-3-Clause
#include "module/dispatch.h"

#include "filter/smooth.h"
#include "module/cpu_features.h"

namespace veldarin {

// Tests run widest first because the bits accumulate: features 7 picks AVX512, 3 picks AVX2, 0 the
// scalar table.
const Kernels& KernelsFor(uint32_t features) {
  if (features & CPU_AVX512) return kKernels_AVX512;
  if (features & CPU_AVX2) return kKernels_AVX2;
  if (features & CPU_SSE2) return kKernels_SSE2;
  return kKernels_C;
}

const Kernels& ActiveKernels() { return KernelsFor(EnabledFeatures()); }

void SmoothFrame(const Kernels& k, int16_t* dst, const int16_t* src,
                 int32_t kind, int32_t level) {
  SmthCopyEdgeRows(dst, src);
  // The kernel writes its first row at out, hence the offset of two rows.
  k.smooth(dst + 2 * IMG_SIDE, src, kind, level, 2, IMG_SIDE - 4);
}

}  // namespace veldarin
