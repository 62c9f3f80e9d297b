// SPDX-License-Identifier: BSD-3-Clause
// What a 32-bit Windows host gets: each export of VELDARIN.dll timed with
// the performance counter next to memcpy of a frame and a two-in-one-out
// loop, the fastest of several samples each, printed as the same ratios as the
// native benchmark; then the filter of every kind and level on any pixels
// against the clamp range; then the mask search of each vector table the
// processor runs as a fraction of the scalar table's, as the native
// benchmark gives it (the tables are the DLL's own code, linked in whole).
//
//   wine build/win32/bin/veldarin_wine_timing.exe
//   VELDARIN_ISA=sse2 wine build/win32/bin/veldarin_wine_timing.exe
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "bench_ops.h"
#include "kernel_variants.h"
#include "module/dispatch.h"
#include "search/mask_search.h"
#include "search_frames.h"

namespace {

int16_t* NewFrame(uint32_t seed, int32_t lo, int32_t hi) {
  auto* f =
      static_cast<int16_t*>(_aligned_malloc(IMG_PIXELS * sizeof(int16_t), 64));
  for (int i = 0; i < IMG_PIXELS; ++i) {
    seed = seed * 1664525u + 1013904223u;
    f[i] = static_cast<int16_t>(
        lo +
        static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1)));
  }
  return f;
}

// The fastest of 31 samples (or of the given number of n calls each), each
// long enough to time well, in seconds per call: on a shared machine other
// work only ever adds time.
template <class F>
double Fastest(F call, int samples_wanted = 31, int n = 50) {
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  // Warm the caches and the path.
  for (int i = 0; i < (n < 20 ? n : 20); ++i) call();
  std::vector<double> samples;
  for (int s = 0; s < samples_wanted; ++s) {
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) call();
    QueryPerformanceCounter(&t1);
    samples.push_back(double(t1.QuadPart - t0.QuadPart) /
                      double(freq.QuadPart) / n);
  }
  return *std::min_element(samples.begin(), samples.end());
}

}  // namespace

int main() {
  if (!__builtin_cpu_supports("avx2")) {
    fprintf(stderr, "the two-in-one-out yardstick needs AVX2\n");
    return 1;
  }
  int16_t* a = NewFrame(1, PIX_MIN, PIX_MAX);
  int16_t* b = NewFrame(2, PIX_MIN, PIX_MAX);
  int16_t* full = NewFrame(3, -32768, 32767);
  int16_t* dst = NewFrame(4, 0, 0);

  const double copy =
      Fastest([&] { memcpy(dst, a, IMG_PIXELS * sizeof(int16_t)); });
  const double two = Fastest([&] { TwoInOneOut(dst, a, b); });
  struct Row {
    const char* name;
    double base;
    double seconds;
  } rows[] = {
      {"ImgMove", copy, Fastest([&] { ImgMove(dst, a, 0, 5, 0, 5, 7); })},
      {"RlRvsl", copy, Fastest([&] { RlRvsl(dst, a); })},
      {"ImgClkw", copy, Fastest([&] { ImgClkw(dst, a); })},
      {"ImgSub", two, Fastest([&] { ImgSub(dst, a, b, 5, 0, 5, 7); })},
      {"ImgAdd", two, Fastest([&] { ImgAdd(dst, a, b, 5, 0, 5, 7); })},
      {"SmthSharp smooth 3, in range", copy,
       Fastest([&] { SmthSharp(dst, a, SMTH_SMOOTH, 3); })},
      {"SmthSharp sharpen 5, in range", copy,
       Fastest([&] { SmthSharp(dst, a, SMTH_SHARPEN, 5); })},
      {"SmthSharp smooth 3, any value", copy,
       Fastest([&] { SmthSharp(dst, full, SMTH_SMOOTH, 3); })},
      {"SmthSharp sharpen 5, any value", copy,
       Fastest([&] { SmthSharp(dst, full, SMTH_SHARPEN, 5); })},
  };
  const char* isa = getenv("VELDARIN_ISA");
  printf(
      "VELDARIN.dll under this host (VELDARIN_ISA=%s): memcpy of one frame "
      "%.1f us, two-in-one-out %.1f us\n\n",
      isa ? isa : "", copy * 1e6, two * 1e6);
  printf("| export | baseline | time (us) | ratio |\n|---|---|---|---|\n");
  for (const Row& r : rows) {
    printf("| %s | %s | %.1f | %.2f |\n", r.name,
           r.base == copy ? "memcpy" : "two-in-one-out", r.seconds * 1e6,
           r.seconds / r.base);
  }
  printf(
      "\n| kind, level | in range (us) | any value (us) | ratio "
      "|\n|---|---|---|---|\n");
  for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
    for (int32_t level = 1; level <= 5; ++level) {
      const double in = Fastest([&] { SmthSharp(dst, a, kind, level); });
      const double any = Fastest([&] { SmthSharp(dst, full, kind, level); });
      printf("| %s %d | %.1f | %.1f | %.2f |\n",
             kind == SMTH_SHARPEN ? "sharpen" : "smooth",
             static_cast<int>(level), in * 1e6, any * 1e6, any / in);
    }
  }
  // The frame pairs of the native benchmark's search rows: the
  // angiography-like pair, the mask moved by 3, -2 and without the vessels,
  // and random 16-bit frames.
  int16_t* angio = NewFrame(5, 0, 0);
  int16_t* angio_mask = NewFrame(6, 0, 0);
  FillAngio(angio, 0, 0, true, 5);
  FillAngio(angio_mask, 3, -2, false, 6);
  int16_t* noise = NewFrame(7, -32768, 32767);
  int16_t* noise_mask = NewFrame(8, -32768, 32767);
  const struct {
    const char* name;
    const int16_t* frame;
    const int16_t* mask;
  } pairs[] = {{"angiography", angio, angio_mask},
               {"random 16-bit", noise, noise_mask}};
  printf(
      "\nthe mask search: the scalar table's exhaustive search, fastest "
      "sample (ms), and each table's as a fraction of it\n\n| frames, "
      "radius | scalar |");
  std::vector<const veldarin::Kernels*> tables;
  for (const vtest::KernelVariant& v : vtest::kKernelVariants)
    if (vtest::Runs(v) && v.kernels != &veldarin::kKernels_C) {
      tables.push_back(v.kernels);
      printf(" %s |", v.kernels->name);
    }
  printf("\n|---|---|");
  for (size_t i = 0; i < tables.size(); ++i) printf("---|");
  printf("\n");
  for (const auto& p : pairs)
    for (int32_t radius : {8, 32}) {
      // The scalar search takes up to half a second a call.
      const double scalar = Fastest(
          [&] { veldarin::FindShift_C(p.frame, p.mask, radius); }, 3, 1);
      printf("| %s, %d | %.1f |", p.name, static_cast<int>(radius),
             scalar * 1e3);
      for (const veldarin::Kernels* k : tables) {
        const double t =
            Fastest([&] { k->find_shift(p.frame, p.mask, radius); }, 11, 3);
        printf(" 1/%.1f |", scalar / t);
      }
      printf("\n");
    }
  for (int16_t* p : {a, b, full, dst, angio, angio_mask, noise, noise_mask})
    _aligned_free(p);
  return 0;
}
