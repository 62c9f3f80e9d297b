// SPDX-License-Identifier: BSD-3-Clause
// The kernel tables that tests and fuzzers run side by side, each with the
// processor features it needs.
#pragma once

#include <stdint.h>
#include <stdio.h>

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
    {&veldarin::kKernels_AVX512, veldarin::CPU_AVX512},
};

inline bool Runs(const KernelVariant& v) {
  return (veldarin::CpuFeatures() & v.needs) == v.needs;
}

// Says once per process, one line each, which tables this processor cannot
// run: their checks are left out here, and the output shows it.
inline void SayWhichCannotRun() {
  static const bool said = [] {
    for (const KernelVariant& v : kKernelVariants)
      if (!Runs(v))
        fprintf(stderr, "%s table not tested: this processor lacks it\n",
                v.kernels->name);
    return true;
  }();
  (void)said;
}

}  // namespace vtest
