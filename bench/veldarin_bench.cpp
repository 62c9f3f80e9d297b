// SPDX-License-Identifier: BSD-3-Clause
// Every operation on every variant, memcpy of a frame, a two-in-one-out
// loop, a 512-bit vector copy and the nearest OpenCV calls, in one run; then
// the fastest repetitions as ratios, the filter of every kind and level on
// any pixels against the clamp range (the medians' ratios beside),
// the frames per second of the exports on 1, 2, 4 and 8 threads, and each
// export with dst given as its source against the same call with two frames,
// and the mask search of every vector table against the scalar one.
// The exports run the table that VELDARIN_ISA allows (scripts/bench.sh runs
// their rows once more at SSE2).
//
//   build/native/bench/veldarin_bench            # defaults: 9 repetitions,
//                                                # interleaved at random
//   build/native/bench/veldarin_bench --benchmark_filter=AVX2
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_ops.h"
#include "kernel_variants.h"
#include "module/cpu_features.h"
#include "module/dispatch.h"
#include "search_frames.h"
#include "veldarin.h"

namespace {

using veldarin::Kernels;

// Frames on cache-line boundaries, as a host's allocator would give them.
struct Frames {
  int16_t* in_range_a;  // within the clamp range
  int16_t* in_range_b;
  int16_t* full;  // any 16-bit value
  int16_t* dst;
};

int16_t* NewFrame() {
  return static_cast<int16_t*>(aligned_alloc(64, IMG_PIXELS * sizeof(int16_t)));
}

void FillRandom(int16_t* f, uint64_t seed, int32_t lo, int32_t hi) {
  for (int i = 0; i < IMG_PIXELS; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    f[i] = static_cast<int16_t>(
        lo + static_cast<int32_t>((seed >> 33) %
                                  static_cast<uint64_t>(hi - lo + 1)));
  }
}

Frames MakeFrames(uint64_t seed) {
  Frames f = {NewFrame(), NewFrame(), NewFrame(), NewFrame()};
  FillRandom(f.in_range_a, seed, PIX_MIN, PIX_MAX);
  FillRandom(f.in_range_b, seed + 1, PIX_MIN, PIX_MAX);
  FillRandom(f.full, seed + 2, -32768, 32767);
  memset(f.dst, 0, IMG_PIXELS * sizeof(int16_t));
  return f;
}

const Frames& SharedFrames() {
  static const Frames f = MakeFrames(1);
  return f;
}

using Work = std::function<void(const Frames&)>;

// The fastest repetition: on a shared machine other work only ever adds
// time, so it shows the code's own cost best; the median shows the spread.
double Fastest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

benchmark::internal::Benchmark* Register(const std::string& name, Work work) {
  return benchmark::RegisterBenchmark(name.c_str(),
                                      [work](benchmark::State& state) {
                                        const Frames& f = SharedFrames();
                                        for (auto _ : state) {
                                          work(f);
                                          benchmark::DoNotOptimize(f.dst[0]);
                                          benchmark::ClobberMemory();
                                        }
                                      })
      ->ComputeStatistics("fastest", Fastest);
}

// The shift used for the shifted operations: right 5, up 7.
constexpr int32_t kOrgX = 5, kOrgY = 0, kMagX = 5, kMagY = 7;

struct Operation {
  const char* name;
  const char* baseline;  // what its ratio is taken against
  std::function<void(const Kernels&, const Frames&)> run;
  std::function<void(const Frames&)> opencv;  // empty when there is none
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"ImgMove", "memcpy",
       [](const Kernels& k, const Frames& f) {
         k.move(f.dst, f.in_range_a, kOrgX, kOrgY, kMagX, kMagY);
       },
       [](const Frames& f) { CvMove(f.dst, f.in_range_a, 5, -7); }},
      {"RlRvsl", "memcpy",
       [](const Kernels& k, const Frames& f) { k.mirror(f.dst, f.in_range_a); },
       [](const Frames& f) { CvMirror(f.dst, f.in_range_a); }},
      {"ImgClkw", "memcpy",
       [](const Kernels& k, const Frames& f) { k.rotate(f.dst, f.in_range_a); },
       [](const Frames& f) { CvRotate(f.dst, f.in_range_a); }},
      {"ImgSub", "two-in-one-out",
       [](const Kernels& k, const Frames& f) {
         k.combine(f.dst, f.in_range_a, f.in_range_b, veldarin::COMBINE_SUB,
                   kOrgX, kOrgY, kMagX, kMagY);
       },
       [](const Frames& f) { CvSub(f.dst, f.in_range_a, f.in_range_b); }},
      {"ImgAdd", "two-in-one-out",
       [](const Kernels& k, const Frames& f) {
         k.combine(f.dst, f.in_range_a, f.in_range_b, veldarin::COMBINE_AVG,
                   kOrgX, kOrgY, kMagX, kMagY);
       },
       [](const Frames& f) { CvAvg(f.dst, f.in_range_a, f.in_range_b); }},
      {"SmthSharp smooth 3, in range", "memcpy",
       [](const Kernels& k, const Frames& f) {
         veldarin::SmoothFrame(k, f.dst, f.in_range_a, SMTH_SMOOTH, 3);
       },
       [](const Frames& f) { CvFilter16(f.dst, f.in_range_a); }},
      {"SmthSharp sharpen 5, in range", "memcpy",
       [](const Kernels& k, const Frames& f) {
         veldarin::SmoothFrame(k, f.dst, f.in_range_a, SMTH_SHARPEN, 5);
       },
       [](const Frames& f) { CvFilterFloat(f.dst, f.in_range_a); }},
      {"SmthSharp smooth 3, any value", "memcpy",
       [](const Kernels& k, const Frames& f) {
         veldarin::SmoothFrame(k, f.dst, f.full, SMTH_SMOOTH, 3);
       },
       nullptr},
      {"SmthSharp sharpen 5, any value", "memcpy",
       [](const Kernels& k, const Frames& f) {
         veldarin::SmoothFrame(k, f.dst, f.full, SMTH_SHARPEN, 5);
       },
       nullptr},
  };
  return ops;
}

// The tables this processor runs, the scalar one first; one it lacks is
// named in one line.
const std::vector<const Kernels*>& Variants() {
  static const std::vector<const Kernels*> runs = [] {
    vtest::SayWhichCannotRun();
    std::vector<const Kernels*> v;
    for (const vtest::KernelVariant& k : vtest::kKernelVariants)
      if (vtest::Runs(k)) v.push_back(k.kernels);
    return v;
  }();
  return runs;
}

// The filter of every kind and level on the vector tables, on pixels in the
// clamp range and on any 16-bit pixels; shorter runs, as there are forty.
std::vector<const Kernels*> VectorVariants() {
  std::vector<const Kernels*> v = Variants();
  v.erase(v.begin());
  return v;
}

std::string FilterName(const Kernels& k, int32_t kind, int32_t level,
                       bool any) {
  return std::string(k.name) + " filter " +
         (kind == SMTH_SHARPEN ? "sharpen " : "smooth ") +
         std::to_string(level) + (any ? ", any value" : ", in range");
}

void RegisterFilters() {
  for (const Kernels* k : VectorVariants()) {
    for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
      for (int32_t level = 1; level <= 5; ++level) {
        for (bool any : {false, true}) {
          Register(FilterName(*k, kind, level, any), [k, kind, level,
                                                      any](const Frames& f) {
            veldarin::SmoothFrame(*k, f.dst, any ? f.full : f.in_range_a, kind,
                                  level);
          })->MinTime(0.1);
        }
      }
    }
  }
}

// The exports with src in dst's place, or a separate frame; b is the second
// source of ImgSub and ImgAdd. any: the source is a fresh copy of the frame
// of any 16-bit pixels, made in both rows' time.
struct ExportCall {
  const char* name;
  void (*call)(int16_t* dst, const int16_t* src, const int16_t* b);
  bool any = false;
};

constexpr ExportCall kExportCalls[] = {
    {"ImgMove",
     [](int16_t* d, const int16_t* s, const int16_t*) {
       ImgMove(d, s, 0, kOrgX, kOrgY, kMagX, kMagY);
     }},
    {"RlRvsl",
     [](int16_t* d, const int16_t* s, const int16_t*) { RlRvsl(d, s); }},
    {"ImgClkw",
     [](int16_t* d, const int16_t* s, const int16_t*) { ImgClkw(d, s); }},
    {"ImgSub",
     [](int16_t* d, const int16_t* s, const int16_t* b) {
       ImgSub(d, s, b, kOrgX, kOrgY, kMagX, kMagY);
     }},
    {"ImgAdd",
     [](int16_t* d, const int16_t* s, const int16_t* b) {
       ImgAdd(d, s, b, kOrgX, kOrgY, kMagX, kMagY);
     }},
    {"SmthSharp smooth 3",
     [](int16_t* d, const int16_t* s, const int16_t*) {
       SmthSharp(d, s, SMTH_SMOOTH, 3);
     }},
    {"SmthSharp smooth 3, any value",
     [](int16_t* d, const int16_t* s, const int16_t*) {
       SmthSharp(d, s, SMTH_SMOOTH, 3);
     },
     true},
};

void RegisterInPlace() {
  static int16_t* const copy = NewFrame();
  constexpr size_t kBytes = IMG_PIXELS * sizeof(int16_t);
  for (const ExportCall& e : kExportCalls) {
    const auto call = e.call;
    const bool any = e.any;
    Register(std::string("export ") + e.name, [call, any](const Frames& f) {
      const int16_t* src = f.in_range_a;
      if (any) src = static_cast<int16_t*>(memcpy(copy, f.full, kBytes));
      call(f.dst, src, f.in_range_b);
    });
    // The frame changes from call to call. The clamp range keeps the filter
    // on the path it takes for the separate frame; the filter clamps, so
    // only a fresh copy keeps a wide frame wide.
    Register(std::string("in place ") + e.name, [call, any](const Frames& f) {
      if (any) memcpy(f.dst, f.full, kBytes);
      call(f.dst, f.dst, f.in_range_b);
    });
  }
}

// The exports themselves, each thread on frames of its own.
void RegisterThreaded() {
  for (const Operation& op : Operations()) {
    const auto run = op.run;
    benchmark::RegisterBenchmark(
        (std::string("threads ") + op.name).c_str(),
        [run](benchmark::State& state) {
          const Frames f = MakeFrames(100 + state.thread_index());
          const Kernels& k = veldarin::ActiveKernels();
          for (auto _ : state) {
            run(k, f);
            benchmark::ClobberMemory();
          }
          state.SetItemsProcessed(state.iterations());
          for (int16_t* p : {f.in_range_a, f.in_range_b, f.full, f.dst})
            free(p);
        })
        ->ThreadRange(1, 8)
        ->UseRealTime();
  }
}

// The mask search, on two kinds of frame pair: an angiography-like run
// (8-bit values in a round field of view, blank outside it, the mask moved
// by 3, -2 and without the vessels) and random 16-bit frames; at radii 8
// and 32, each vector table against the scalar table's exhaustive search,
// whose loop is the one the tool ran before it used the tables.
struct SearchPair {
  const char* name;
  int16_t* frame;
  int16_t* mask;
};

const std::vector<SearchPair>& SearchPairs() {
  static const std::vector<SearchPair> pairs = [] {
    SearchPair angio{"angiography", NewFrame(), NewFrame()};
    FillAngio(angio.frame, 0, 0, true, 5);
    FillAngio(angio.mask, 3, -2, false, 6);
    SearchPair random{"random 16-bit", NewFrame(), NewFrame()};
    FillRandom(random.frame, 7, -32768, 32767);
    FillRandom(random.mask, 8, -32768, 32767);
    return std::vector<SearchPair>{angio, random};
  }();
  return pairs;
}

std::string SearchName(const char* table, const SearchPair& p, int radius) {
  return std::string("search ") + table + " " + p.name +
         " R=" + std::to_string(radius);
}

void RegisterSearch() {
  for (const SearchPair& p : SearchPairs()) {
    for (int radius : {8, 32}) {
      benchmark::RegisterBenchmark(
          SearchName("scalar", p, radius).c_str(),
          [&p, radius](benchmark::State& state) {
            for (auto _ : state)
              benchmark::DoNotOptimize(
                  veldarin::FindShift_C(p.frame, p.mask, radius));
          })
          ->ComputeStatistics("fastest", Fastest)
          ->Unit(benchmark::kMillisecond);
      for (const Kernels* k : VectorVariants())
        benchmark::RegisterBenchmark(SearchName(k->name, p, radius).c_str(),
                                     [&p, k, radius](benchmark::State& state) {
                                       for (auto _ : state)
                                         benchmark::DoNotOptimize(k->find_shift(
                                             p.frame, p.mask, radius));
                                     })
            ->ComputeStatistics("fastest", Fastest)
            ->Unit(benchmark::kMillisecond);
    }
  }
}

// Keeps the fastest and the median repetitions of the aggregated runs and
// passes everything on.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Real time per iteration.
  std::map<std::string, double> fastest, median;
  std::map<std::string, double> per_second;  // medians
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool is_median = r.aggregate_name == "median";
      if (!is_median && r.aggregate_name != "fastest") continue;
      // Rows with a shorter minimum time carry it in their name; drop it.
      std::string name = r.run_name.str();
      const size_t min_time = name.find("/min_time:");
      if (min_time != std::string::npos) name.erase(min_time);
      (is_median ? median : fastest)[name] = r.GetAdjustedRealTime();
      auto it = r.counters.find("items_per_second");
      if (is_median && it != r.counters.end())
        per_second[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintTables(const Collector& c) {
  const auto from = [](const std::map<std::string, double>& times,
                       const std::string& name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  };
  auto get = [&](const std::string& name) { return from(c.fastest, name); };
  auto get_median = [&](const std::string& name) {
    return from(c.median, name);
  };
  printf(
      "\nfastest repetition as a multiple of the baseline's (memcpy of one "
      "frame: %.1f us; two-in-one-out: %.1f us)\n\n",
      get("memcpy") / 1e3, get("two-in-one-out") / 1e3);
  if (get("vector copy") > 0) {
    printf(
        "a frame copied by aligned 512-bit loads and stores: %.1f us, %.2f x "
        "memcpy\n\n",
        get("vector copy") / 1e3, get("vector copy") / get("memcpy"));
  }
  printf("| operation | baseline |");
  for (const Kernels* k : Variants()) printf(" %s |", k->name);
  printf(" OpenCV |\n|---|---|");
  for (size_t i = 0; i <= Variants().size(); ++i) printf("---|");
  printf("\n");
  for (const Operation& op : Operations()) {
    const double base = get(op.baseline);
    printf("| %s | %s |", op.name, op.baseline);
    for (const Kernels* k : Variants())
      printf(" %.2f |", get(std::string(k->name) + " " + op.name) / base);
    if (op.opencv) {
      printf(" %.2f |\n", get(std::string("OpenCV ") + op.name) / base);
    } else {
      printf(" - |\n");
    }
  }
  printf(
      "\nthe filter on any 16-bit pixels against the clamp range (fastest "
      "repetitions, us; the medians' ratio beside)\n\n| kind, level |");
  for (const Kernels* k : VectorVariants())
    printf(" %s in range | %s any | ratio | of medians |", k->name, k->name);
  printf("\n|---|");
  for (size_t i = 0; i < VectorVariants().size(); ++i)
    printf("---|---|---|---|");
  printf("\n");
  for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
    for (int32_t level = 1; level <= 5; ++level) {
      printf("| %s %d |", kind == SMTH_SHARPEN ? "sharpen" : "smooth", level);
      for (const Kernels* k : VectorVariants()) {
        const std::string in_name = FilterName(*k, kind, level, false),
                          any_name = FilterName(*k, kind, level, true);
        const double in = get(in_name), any = get(any_name);
        const double in_median = get_median(in_name);
        printf(" %.1f | %.1f | %.2f | %.2f |", in / 1e3, any / 1e3,
               in > 0 ? any / in : 0.0,
               in_median > 0 ? get_median(any_name) / in_median : 0.0);
      }
      printf("\n");
    }
  }
  // The widest table against AVX2's, when it is wider.
  const Kernels& widest = *Variants().back();
  if (veldarin::CpuFeatures() & veldarin::CPU_AVX512) {
    const std::string avx2 = veldarin::kKernels_AVX2.name;
    const auto ratio = [&](const std::string& op) {
      const double base = get(avx2 + " " + op);
      return base > 0 ? get(widest.name + (" " + op)) / base : 0.0;
    };
    printf(
        "\nthe %s table's fastest repetition as a multiple of the AVX2 "
        "table's\n\n| operation | ratio |\n|---|---|\n",
        widest.name);
    for (const Operation& op : Operations())
      printf("| %s | %.2f |\n", op.name, ratio(op.name));
    for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
      for (int32_t level = 1; level <= 5; ++level) {
        for (bool any : {false, true}) {
          // The filter rows carry the table's name first.
          const std::string row = FilterName(widest, kind, level, any);
          printf("| %s | %.2f |\n", row.c_str(),
                 ratio(row.substr(strlen(widest.name) + 1)));
        }
      }
    }
  }
  printf(
      "\nframes per second of the exports' path (%s), each thread on its own "
      "frames\n\n",
      veldarin::ActiveKernels().name);
  printf(
      "| operation | 1 | 2 | 4 | 8 | 8 threads / (8 x 1 thread) "
      "|\n|---|---|---|---|---|---|\n");
  for (const Operation& op : Operations()) {
    double fps[4] = {};
    for (int i = 0; i < 4; ++i) {
      auto it =
          c.per_second.find(std::string("threads ") + op.name +
                            "/real_time/threads:" + std::to_string(1 << i));
      if (it != c.per_second.end()) fps[i] = it->second;
    }
    printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f |\n", op.name, fps[0],
           fps[1], fps[2], fps[3], fps[0] > 0 ? fps[3] / (8 * fps[0]) : 0.0);
  }
  printf(
      "\nthe exports (%s table) with dst given as the source, against two "
      "frames (us)\n\n| export | two frames | in place | ratio "
      "|\n|---|---|---|---|\n",
      veldarin::ActiveKernels().name);
  for (const ExportCall& e : kExportCalls) {
    const double apart = get(std::string("export ") + e.name);
    const double same = get(std::string("in place ") + e.name);
    printf("| %s | %.1f | %.1f | %.2f |\n", e.name, apart / 1e3, same / 1e3,
           apart > 0 ? same / apart : 0.0);
  }
}

}  // namespace

void PrintSearchTable(const Collector& c) {
  const auto get = [&](const std::string& name) {
    auto it = c.fastest.find(name);
    return it == c.fastest.end() ? 0.0 : it->second;
  };
  printf(
      "\nthe mask search: the scalar table's exhaustive search, fastest "
      "repetition (ms), and each table's as a fraction of it\n\n"
      "| frames, radius | scalar |");
  for (const Kernels* k : VectorVariants()) printf(" %s |", k->name);
  printf("\n|---|---|");
  for (size_t i = 0; i < VectorVariants().size(); ++i) printf("---|");
  printf("\n");
  for (const SearchPair& p : SearchPairs()) {
    for (int radius : {8, 32}) {
      const double scalar = get(SearchName("scalar", p, radius));
      printf("| %s, %d | %.1f |", p.name, radius, scalar);
      for (const Kernels* k : VectorVariants())
        printf(" 1/%.1f |", scalar / get(SearchName(k->name, p, radius)));
      printf("\n");
    }
  }
}

int main(int argc, char** argv) {
  CvSingleThread();
  // Several repetitions, interleaved at random so that a busy spell of the
  // machine falls on many rows a little, unless the caller asks otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9",
              only = "--benchmark_report_aggregates_only=true",
              mix = "--benchmark_enable_random_interleaving=true";
  bool has_reps = false, has_mix = false;
  for (int i = 1; i < argc; ++i) {
    has_reps |= strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    has_mix |=
        strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  if (!has_reps) {
    args.push_back(reps.data());
    args.push_back(only.data());
  }
  if (!has_mix) args.push_back(mix.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  Register("memcpy", [](const Frames& f) {
    memcpy(f.dst, f.in_range_a, IMG_PIXELS * sizeof(int16_t));
  });
  Register("two-in-one-out", [](const Frames& f) {
    TwoInOneOut(f.dst, f.in_range_a, f.in_range_b);
  });
  if (veldarin::CpuFeatures() & veldarin::CPU_AVX512)
    Register("vector copy",
             [](const Frames& f) { VectorCopy(f.dst, f.in_range_a); });
  for (const Operation& op : Operations()) {
    for (const Kernels* k : Variants()) {
      const auto run = op.run;
      Register(std::string(k->name) + " " + op.name,
               [run, k](const Frames& f) { run(*k, f); });
    }
    if (op.opencv) Register(std::string("OpenCV ") + op.name, op.opencv);
  }
  RegisterFilters();
  RegisterThreaded();
  RegisterInPlace();
  RegisterSearch();

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintTables(collector);
  PrintSearchTable(collector);
  benchmark::Shutdown();
  return 0;
}
