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

uint32_t LowerByIsaSetting(uint32_t features, const char* setting) {
  if (setting == nullptr) return features;
  if (SameLetters(setting, "c")) return 0;
  if (SameLetters(setting, "sse2")) return features & CPU_SSE2;
  return features;  // "avx2" keeps what there is, and so does anything else
}

uint32_t CpuFeatures() { return Cached() & 0xFFu; }

uint32_t EnabledFeatures() { return Cached() >> 8 & 0xFFu; }

}  // namespace veldarin
