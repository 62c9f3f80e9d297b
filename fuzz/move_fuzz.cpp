// SPDX-License-Identifier: BSD-3-Clause
// ImgMove and the move kernel of every table against the scalar one, with any
// shift arguments, on guard-paged frames.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/move_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o move_fuzz
 */
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::Input in{data, size};
  const int32_t orgX = vfuzz::TakeArg(in, IMG_SIDE);
  const int32_t orgY = vfuzz::TakeArg(in, IMG_SIDE);
  const int32_t magX = vfuzz::TakeArg(in, IMG_SIDE);
  const int32_t magY = vfuzz::TakeArg(in, IMG_SIDE);
  const int32_t reserved = static_cast<int32_t>(vfuzz::TakeWord(in));
  vfuzz::Frames& f = vfuzz::Fenced();
  const int16_t* src = vfuzz::FillSources(f, in, false);
  vfuzz::RunAll(
      f,
      [&](const veldarin::Kernels& k, int16_t* dst) {
        k.move(dst, src, orgX, orgY, magX, magY);
        return 0;
      },
      [&](int16_t* dst) {
        return ImgMove(dst, src, reserved, orgX, orgY, magX, magY);
      },
      0, src,
      [&](int16_t* self) {
        return ImgMove(self, self, reserved, orgX, orgY, magX, magY);
      });
  return 0;
}
