// SPDX-License-Identifier: BSD-3-Clause
// RlRvsl and the mirror kernels of every table against the scalar one, on
// guard-paged frames.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/mirror_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o mirror_fuzz
 */
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vfuzz::FuzzRearrange(data, size, &veldarin::Kernels::mirror,
                              &veldarin::Kernels::mirror_in_place, RlRvsl);
}
