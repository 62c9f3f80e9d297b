// SPDX-License-Identifier: BSD-3-Clause
// ImgAdd and the combine kernel of every table against the scalar one, with any
// shift arguments, on guard-paged frames.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/add_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o add_fuzz
 */
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vfuzz::FuzzCombine(data, size, veldarin::COMBINE_AVG);
}
