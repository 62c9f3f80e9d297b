#include "module/cpu_features.h"

#include <cpuid.h>

#include <atomic>

namespace veldarin {

namespace {

// XGETBV without an ISA flag on the file: only reached once CPUID has said
// that the OS enabled XSAVE.
__attribute__((target("xsave"))) uint64_t EnabledStateMask() {
  return __builtin_ia32_xgetbv(0);
}

uint32_t ReadCpuFeatures() {
  unsigned eax, ebx, ecx, edx;
  uint32_t features = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if (edx & bit_SSE2) features |= CPU_SSE2;
  const bool os_saves_ymm =
      (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && (EnabledStateMask() & 6) == 6;
  if (os_saves_ymm && __get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & bit_AVX2) features |= CPU_AVX2;
  }
  return features;
}

}  // namespace

uint32_t CpuFeatures() {
  // The one datum besides the constant tables that outlives a call: a fact
  // about the processor, not library state, since every path gives the same
  // bits. Read lazily because CPUID traps to the hypervisor on virtual
  // machines; racing first calls store the same value. Bit 31 marks it read.
  static std::atomic<uint32_t> cached{0};
  uint32_t value = cached.load(std::memory_order_relaxed);
  if (value == 0) {
    value = ReadCpuFeatures() | 0x80000000u;
    cached.store(value, std::memory_order_relaxed);
  }
  return value & ~0x80000000u;
}

}  // namespace veldarin
