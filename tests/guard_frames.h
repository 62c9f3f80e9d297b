// SPDX-License-Identifier: BSD-3-Clause
// Frames that sit directly between two inaccessible pages, so that a read or
// write one pixel before or after the frame faults at once. A frame is a
// whole number of pages, so both of its ends touch a guard page.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "veldarin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vguard {

constexpr size_t kFrameBytes = IMG_PIXELS * sizeof(int16_t);
constexpr size_t kGuardBytes = 4096;  // one page on x86, Linux and Windows

static_assert(kFrameBytes % kGuardBytes == 0, "frame ends on a page boundary");

// Who may touch the frame between calls: the test fills it read-write, then
// makes its sources read-only (a write to a source faults) or takes all
// access away (a frame that a call must not touch).
enum class Access { kReadWrite, kReadOnly, kNone };

[[noreturn]] inline void GuardFail(const char* what) {
  fprintf(stderr, "guard frames: %s failed\n", what);
  abort();
}

inline void SetAccess(int16_t* frame, Access access) {
#ifdef _WIN32
  const DWORD mode = access == Access::kReadWrite  ? PAGE_READWRITE
                     : access == Access::kReadOnly ? PAGE_READONLY
                                                   : PAGE_NOACCESS;
  DWORD old;
  if (!VirtualProtect(frame, kFrameBytes, mode, &old))
    GuardFail("VirtualProtect");
#else
  const int mode = access == Access::kReadWrite  ? PROT_READ | PROT_WRITE
                   : access == Access::kReadOnly ? PROT_READ
                                                 : PROT_NONE;
  if (mprotect(frame, kFrameBytes, mode) != 0) GuardFail("mprotect");
#endif
}

// A read-write frame with no access to the page before it or the one after.
inline int16_t* GuardedAlloc() {
  const size_t total = kGuardBytes + kFrameBytes + kGuardBytes;
#ifdef _WIN32
  auto* base = static_cast<char*>(
      VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  if (base == nullptr) GuardFail("VirtualAlloc");
#else
  void* map =
      mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) GuardFail("mmap");
  auto* base = static_cast<char*>(map);
#endif
  auto* frame = reinterpret_cast<int16_t*>(base + kGuardBytes);
  SetAccess(frame, Access::kReadWrite);
  return frame;
}

inline void GuardedFree(int16_t* frame) {
  char* base = reinterpret_cast<char*>(frame) - kGuardBytes;
#ifdef _WIN32
  if (!VirtualFree(base, 0, MEM_RELEASE)) GuardFail("VirtualFree");
#else
  if (munmap(base, kGuardBytes + kFrameBytes + kGuardBytes) != 0)
    GuardFail("munmap");
#endif
}

struct GuardedDelete {
  void operator()(int16_t* frame) const { GuardedFree(frame); }
};
using GuardedFrame = std::unique_ptr<int16_t, GuardedDelete>;

inline GuardedFrame MakeGuarded() { return GuardedFrame(GuardedAlloc()); }

}  // namespace vguard
