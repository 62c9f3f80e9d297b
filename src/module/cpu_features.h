// SPDX-License-Identifier: BSD-3-Clause
// What the processor and the operating system let us run, and how far the
// VELDARIN_ISA setting lowers it.
#pragma once

#include <stdint.h>

namespace veldarin {

enum CpuFeature : uint32_t {
  CPU_SSE2 = 1u << 0,
  CPU_AVX2 = 1u << 1,  // with the YMM state saved by the operating system
  // F, BW, VL and VNNI, with the opmask and ZMM state saved as well; only
  // beside CPU_AVX2.
  CPU_AVX512 = 1u << 2,
};

// What CPUID and XGETBV say: leaf 1's ECX and EDX, leaf 7 (subleaf 0)'s EBX
// and ECX (zero where the leaf is missing), and XCR0 (zero unless the
// operating system enabled XSAVE).
struct CpuidWords {
  uint32_t leaf1_ecx, leaf1_edx, leaf7_ebx, leaf7_ecx;
  uint64_t xcr0;
};

// The CPU_* bits that the words allow: an instruction set only where the
// processor has it and the operating system saves its registers.
uint32_t FeaturesFromCpuid(const CpuidWords& w);

// The CPU_* bits of this processor, read on the first call and kept.
uint32_t CpuFeatures();

// CpuFeatures() lowered by the VELDARIN_ISA setting of the process, read at
// the same time and kept: what the exports run.
uint32_t EnabledFeatures();

// features lowered by one VELDARIN_ISA value: "c" keeps none, "sse2" keeps
// SSE2, "avx2" keeps SSE2 and AVX2, "avx512" all; case does not matter. A
// setting never adds a feature, and a null, empty or unknown one changes
// nothing.
uint32_t LowerByIsaSetting(uint32_t features, const char* setting);

}  // namespace veldarin
