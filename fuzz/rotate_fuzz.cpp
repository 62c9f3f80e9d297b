// SPDX-License-Identifier: BSD-3-Clause
// ImgClkw and the rotate kernels of every table against the scalar one, on
// guard-paged frames.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/rotate_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o rotate_fuzz
 */
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vfuzz::FuzzRearrange(data, size, &veldarin::Kernels::rotate,
                              &veldarin::Kernels::rotate_in_place, ImgClkw);
}
