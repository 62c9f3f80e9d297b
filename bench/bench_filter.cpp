// The 5 x 5 filter of every kernel table against a memcpy of one frame, on a
// random frame within the clamp range and one over the whole 16-bit range.
// Run: build/native/bench/veldarin_bench_filter (Google Benchmark flags
// apply); after the usual report it prints each median as a ratio to the
// median of the copy.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "module/cpu_features.h"
#include "module/dispatch.h"
#include "veldarin.h"

namespace {

using Frame = std::vector<int16_t>;

constexpr size_t kFrameBytes = IMG_PIXELS * sizeof(int16_t);
// Both the name the copy is registered under and the key main looks its median up by, so the two
// uses must stay the same string.
constexpr char kCopyName[] = "memcpy";

// Uniform over lo .. hi from splitmix64: the same frame on every run.
Frame RandomFrame(uint64_t seed, int32_t lo, int32_t hi) {
  Frame f(IMG_PIXELS);
  uint64_t state = seed;
  for (auto& p : f) {
    // The state steps by a fixed odd constant and only its copy z is scrambled, so the sequence
    // depends on the seed alone.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Needs lo <= hi. For the 16-bit range hi - lo + 1 is 65536, which fits int32_t; a remainder
    // of 0 gives -32768 and one of 65535 gives 32767, so the cast loses nothing.
    p = static_cast<int16_t>(
        lo + static_cast<int32_t>(z % static_cast<uint64_t>(hi - lo + 1)));
  }
  return f;
}

void Copy(benchmark::State& state) {
  const Frame src = RandomFrame(1, INT16_MIN, INT16_MAX);
  Frame dst(IMG_PIXELS);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kFrameBytes);
    // Together with the clobber below, this makes the compiler treat dst as read after each pass;
    // otherwise it could drop the copy as a dead store.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void Filter(benchmark::State& state, const veldarin::Kernels* kernels,
            uint32_t needs, const Frame* src, int32_t kind, int32_t level) {
  // Every bit in needs must be present, so the scalar table's 0 always passes. Returning before
  // the timing loop keeps an unsupported table from executing an illegal instruction.
  if ((veldarin::CpuFeatures() & needs) != needs) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  Frame dst(IMG_PIXELS);
  for (auto _ : state) {
    kernels->smooth(dst.data(), src->data(), kind, level);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// The console report, plus the medians kept for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Median {
    std::string name;
    double time;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Individual repetitions and the other aggregates are printed but not kept. function_name is
      // the registered name without the suffixes for minimum time and repetitions, so it can be
      // compared with kCopyName.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        medians.push_back(
            {run.run_name.function_name, run.GetAdjustedRealTime()});
    }
  }
  std::vector<Median> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks hold pointers to these two frames, so they must live until
  // RunSpecifiedBenchmarks returns.
  const Frame clamp_range = RandomFrame(2, PIX_MIN, PIX_MAX);
  const Frame full_range = RandomFrame(3, INT16_MIN, INT16_MAX);
  const struct {
    const veldarin::Kernels* kernels;
    uint32_t needs;
  } variants[] = {{&veldarin::kKernels_C, 0},
                  {&veldarin::kKernels_SSE2, veldarin::CPU_SSE2},
                  {&veldarin::kKernels_AVX2, veldarin::CPU_AVX2}};
  const struct {
    const char* name;
    const Frame* frame;
  } frames[] = {{"clamp-range", &clamp_range}, {"full-range", &full_range}};
  const struct {
    const char* name;
    int32_t kind, level;
  } settings[] = {{"sharpen1", SMTH_SHARPEN, 1},
                  {"sharpen5", SMTH_SHARPEN, 5},
                  {"smooth3", SMTH_SMOOTH, 3}};

  // Shared by the copy and every filter row so that their medians compare like with like. The unit
  // matters too: the adjusted times come out in microseconds, which the final table prints as
  // "us". With 9 repetitions the median is the fifth fastest.
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)
        ->MinTime(0.1)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  configure(benchmark::RegisterBenchmark(kCopyName, Copy));
  for (const auto& v : variants)
    for (const auto& f : frames)
      for (const auto& s : settings) {
        const std::string name = std::string("SmthSharp_") + v.kernels->name +
                                 "/" + f.name + "/" + s.name;
        configure(benchmark::RegisterBenchmark(name.c_str(), Filter, v.kernels,
                                               v.needs, f.frame, s.kind,
                                               s.level));
      }

  // Takes the library's own flags out of argv, so whatever remains afterwards is a mistake and
  // ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Stays 0 when a benchmark filter on the command line leaves the copy out; the check below then
  // stops before the division. A copy of 20 us and a filter of 50 us would print 2.50.
  double copy = 0;
  for (const auto& m : reporter.medians)
    if (m.name == kCopyName) copy = m.time;
  if (copy <= 0) {
    fprintf(stderr, "no median for %s: run it with the others\n", kCopyName);
    return 1;
  }
  printf("\n%-40s %12s %10s\n", "median", "time", "x memcpy");
  for (const auto& m : reporter.medians)
    printf("%-40s %9.1f us %10.2f\n", m.name.c_str(), m.time, m.time / copy);
  return 0;
}
