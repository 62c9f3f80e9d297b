// SPDX-License-Identifier: BSD-3-Clause
// The mask search of every table against the scalar one, on guard-paged,
// read-only frames: the best shift, its sum and its count must agree.
/* Build, after cmake --preset fuzz && cmake --build --preset fuzz:
 *   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iinclude \
 *     -Isrc -Itests -Ifuzz fuzz/search_fuzz.cpp build/fuzz/lib/libveldarin.a \
 *     -o search_fuzz
 */
#include "fuzz_check.h"
#include "search/mask_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vfuzz::Input in{data, size};
  vfuzz::Frames& f = vfuzz::Fenced();
  // The reference's time grows with the square of the radius: small ones
  // keep the fuzzer fast, and the unit tests take the widest.
  const int32_t radius = vfuzz::TakeByte(in) % 5 - 1;
  const int16_t* mask = vfuzz::FillSources(f, in, true);
  vfuzz::BeginCalls(f);
  const veldarin::ShiftMatch want = veldarin::FindShift_C(f.a, mask, radius);
  for (const vtest::KernelVariant& v : vtest::kKernelVariants) {
    const veldarin::ShiftMatch got = v.kernels->find_shift(f.a, mask, radius);
    if (got.dx != want.dx || got.dy != want.dy || got.overlap != want.overlap ||
        got.sum != want.sum || got.count != want.count) {
      fprintf(stderr,
              "%s: dx %d dy %d sum %lld count %lld, the scalar table "
              "gives dx %d dy %d sum %lld count %lld\n",
              v.kernels->name, got.dx, got.dy, static_cast<long long>(got.sum),
              static_cast<long long>(got.count), want.dx, want.dy,
              static_cast<long long>(want.sum),
              static_cast<long long>(want.count));
      vfuzz::Fail("a search differs from the scalar table");
    }
  }
  vfuzz::EndCalls(f);
  return 0;
}
