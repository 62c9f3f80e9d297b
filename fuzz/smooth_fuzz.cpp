// SPDX-License-Identifier: BSD-3-Clause
// SmthSharp (also in place) and the filter of every table (also in place)
// against the scalar one, with any kind and level, on guard-paged frames.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/smooth_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o smooth_fuzz
 */
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::Input in{data, size};
  const int32_t kind = vfuzz::TakeArg(in, SMTH_SMOOTH);
  const int32_t level = vfuzz::TakeArg(in, 5);
  vfuzz::Frames& f = vfuzz::Fenced();
  const int16_t* src = vfuzz::FillSources(f, in, false);
  const bool filters =
      (kind == SMTH_SHARPEN || kind == SMTH_SMOOTH) && level >= 1 && level <= 5;
  vfuzz::RunAll(
      f,
      [&](const veldarin::Kernels& k, int16_t* dst) {
        // The tables filter only what the export filters; level 0 is a
        // translation by nothing and any other level or kind the copy.
        if (filters) {
          veldarin::SmoothFrame(k, dst, src, kind, level);
        } else if (level == 0) {
          k.move(dst, src, 0, 0, 0, 0);
        } else {
          memcpy(dst, src, vguard::kFrameBytes);
        }
        return 0;
      },
      [&](int16_t* dst) { return SmthSharp(dst, src, kind, level); }, 0, src,
      [&](int16_t* self) { return SmthSharp(self, self, kind, level); });
  if (filters) {
    vfuzz::CheckTablesInPlace(f, src,
                              [&](const veldarin::Kernels& k, int16_t* self) {
                                k.smooth_in_place(self, kind, level);
                              });
  }
  return 0;
}
