// What the processor and the operating system let us run, and how far the
// VELDARIN_ISA setting lowers it.
#pragma once

#include <stdint.h>

namespace veldarin {

enum CpuFeature : uint32_t {
  CPU_SSE2 = 1u << 0,
  CPU_AVX2 = 1u << 1,  // with the YMM state saved by the operating system
};

// The CPU_* bits of this processor, read on the first call and kept.
uint32_t CpuFeatures();

// CpuFeatures() lowered by the VELDARIN_ISA setting of the process, read at
// the same time and kept: what the exports run.
uint32_t EnabledFeatures();

// features lowered by one VELDARIN_ISA value: "c" keeps none, "sse2" keeps
// SSE2, "avx2" keeps both; case does not matter. A setting never adds a
// feature, and a null, empty or unknown one changes nothing.
uint32_t LowerByIsaSetting(uint32_t features, const char* setting);

}  // namespace veldarin
