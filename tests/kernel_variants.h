// The kernel tables that tests and fuzzers run side by side, each with the
// processor features it needs.
#pragma once

#include <stdint.h>

#include "module/cpu_features.h"
#include "module/dispatch.h"

namespace vtest {

struct KernelVariant {
  const veldarin::Kernels* kernels;
  uint32_t needs;  // CPU_* bits
};

inline constexpr KernelVariant kKernelVariants[] = {
    {&veldarin::kKernels_C, 0},
    {&veldarin::kKernels_SSE2, veldarin::CPU_SSE2},
    {&veldarin::kKernels_AVX2, veldarin::CPU_AVX2},
};

inline bool Runs(const KernelVariant& v) {
  return (veldarin::CpuFeatures() & v.needs) == v.needs;
}

}  // namespace vtest
