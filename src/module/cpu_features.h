// What the processor and the operating system let us run.
#pragma once

#include <stdint.h>

namespace veldarin {

enum CpuFeature : uint32_t {
  CPU_SSE2 = 1u << 0,
  CPU_AVX2 = 1u << 1,  // with the YMM state saved by the operating system
};

// The CPU_* bits of this processor, read on the first call and kept.
uint32_t CpuFeatures();

}  // namespace veldarin
