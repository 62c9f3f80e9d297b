// SPDX-License-Identifier: BSD-3-Clause
// One step of a positioned ReadFile or WriteFile on Windows: the file
// position offset + done, and at most 1 GiB of the n - done bytes left, so
// that the count fits the call's DWORD.
#pragma once

#ifdef _WIN32
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include <algorithm>

namespace vtool {

struct FileStep {
  OVERLAPPED at;
  DWORD size;
};

inline FileStep NextFileStep(int64_t offset, size_t done, size_t n) {
  FileStep step{};
  const uint64_t where = static_cast<uint64_t>(offset) + done;
  step.at.Offset = static_cast<DWORD>(where);
  step.at.OffsetHigh = static_cast<DWORD>(where >> 32);
  step.size = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
  return step;
}

}  // namespace vtool
#endif
