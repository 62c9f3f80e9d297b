// SPDX-License-Identifier: BSD-3-Clause
#include "module/cpu_features.h"

#include <cpuid.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace veldarin {

namespace {

// XGETBV without an ISA flag on the file: only reached once CPUID has said
// that the OS enabled XSAVE.
__attribute__((target("xsave"))) uint64_t EnabledStateMask() {
  return __builtin_ia32_xgetbv(0);
}

uint32_t ReadCpuFeatures() {
  CpuidWords w = {};
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  w.leaf1_ecx = ecx;
  w.leaf1_edx = edx;
  if (ecx & bit_OSXSAVE) w.xcr0 = EnabledStateMask();
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    w.leaf7_ebx = ebx;
    w.leaf7_ecx = ecx;
  }
  return FeaturesFromCpuid(w);
}

// The process's VELDARIN_ISA into buffer, or null. On Windows from the
// process environment itself, which every C runtime of the host shares.
const char* IsaSetting(char* buffer, uint32_t size) {
#ifdef _WIN32
  const DWORD n = GetEnvironmentVariableA("VELDARIN_ISA", buffer, size);
  return n > 0 && n < size ? buffer : nullptr;
#else
  (void)buffer;
  (void)size;
  return getenv("VELDARIN_ISA");
#endif
}

bool SameLetters(const char* text, const char* lower) {
  for (; *lower != '\0'; ++text, ++lower) {
    const char c = *text >= 'A' && *text <= 'Z' ? *text - 'A' + 'a' : *text;
    if (c != *lower) return false;
  }
  return *text == '\0';
}

// Processor features in bits 0 .. 7, enabled ones in bits 8 .. 15, bit 31
// once both are read.
constexpr uint32_t kRead = 0x80000000u;

uint32_t Cached() {
  // The one datum besides the constant tables that outlives a call: a fact
  // about the processor and the process's setting, not library state, since
  // every path gives the same bits. Read lazily because CPUID traps to the
  // hypervisor on virtual machines; racing first calls store the same value.
  static std::atomic<uint32_t> cached{0};
  uint32_t value = cached.load(std::memory_order_relaxed);
  if (value == 0) {
    const uint32_t features = ReadCpuFeatures();
    char buffer[16];
    const uint32_t enabled =
        LowerByIsaSetting(features, IsaSetting(buffer, sizeof buffer));
    value = kRead | enabled << 8 | features;
    cached.store(value, std::memory_order_relaxed);
  }
  return value;
}

}  // namespace

uint32_t FeaturesFromCpuid(const CpuidWords& w) {
  // XCR0 bits 1 and 2: the SSE and YMM state; 5, 6 and 7: the opmask
  // registers, the upper halves of ZMM0 .. 15 and ZMM16 .. 31.
  constexpr uint64_t kYmmState = 0x06, kZmmState = 0xE6;
  constexpr uint32_t kAvx512Ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
  uint32_t features = 0;
  if (w.leaf1_edx & bit_SSE2) features |= CPU_SSE2;
  const bool xsave = (w.leaf1_ecx & bit_OSXSAVE) != 0;
  if (!xsave || !(w.leaf1_ecx & bit_AVX) || (w.xcr0 & kYmmState) != kYmmState)
    return features;
  if (!(w.leaf7_ebx & bit_AVX2)) return features;
  features |= CPU_AVX2;
  if ((w.leaf7_ebx & kAvx512Ebx) == kAvx512Ebx &&
      (w.leaf7_ecx & bit_AVX512VNNI) && (w.xcr0 & kZmmState) == kZmmState)
    features |= CPU_AVX512;
  return features;
}

uint32_t LowerByIsaSetting(uint32_t features, const char* setting) {
  if (setting == nullptr) return features;
  if (SameLetters(setting, "c")) return 0;
  if (SameLetters(setting, "sse2")) return features & CPU_SSE2;
  if (SameLetters(setting, "avx2")) return features & (CPU_SSE2 | CPU_AVX2);
  return features;  // "avx512" keeps what there is, and so does anything else
}

uint32_t CpuFeatures() { return Cached() & 0xFFu; }

uint32_t EnabledFeatures() { return Cached() >> 8 & 0xFFu; }

}  // namespace veldarin
