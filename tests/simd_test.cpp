// SPDX-License-Identifier: BSD-3-Clause
// Every fast variant against the scalar reference, bit for bit.
#include <cpuid.h>
#include <ctype.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "frames.h"
#include "kernel_variants.h"
#include "module/cpu_features.h"
#include "module/dispatch.h"
#include "shift_cases.h"

using namespace vtest;
using veldarin::Kernels;

namespace {

// The vector tables this processor runs; the others are named in one line
// each and have no tests here.
std::vector<KernelVariant> VectorVariants() {
  SayWhichCannotRun();
  std::vector<KernelVariant> runs;
  for (const KernelVariant& v : kKernelVariants)
    if (v.kernels != &veldarin::kKernels_C && Runs(v)) runs.push_back(v);
  return runs;
}

class Simd : public testing::TestWithParam<KernelVariant> {
 protected:
  const Kernels& fast() const { return *GetParam().kernels; }
  const Kernels& ref() const { return veldarin::kKernels_C; }
};

// Full range, clamp range, scattered blanks, and blank bands on all sides.
std::vector<Frame> TestFrames() {
  std::vector<Frame> frames = {RandomFrame(1), RandomFrame(2, PIX_MIN, PIX_MAX),
                               RandomFrameWithBlanks(3),
                               RandomFrameWithBlanks(4, PIX_MIN, PIX_MAX)};
  Frame banded = RandomFrame(5, PIX_MIN, PIX_MAX);
  for (int r = 0; r < IMG_SIDE; ++r) {
    for (int c = 0; c < IMG_SIDE; ++c) {
      if (r < 3 || r > 500 || c < 7 || c > 509) At(banded, r, c) = IMG_BLANK;
    }
  }
  frames.push_back(banded);
  frames.push_back(MakeFrame(IMG_BLANK));
  Frame extremes = RandomFrame(6);
  for (int i = 0; i < IMG_PIXELS; ++i) {
    if (i % 3 == 0) extremes[i] = i % 2 ? INT16_MIN : INT16_MAX;
  }
  frames.push_back(extremes);
  // Clamp-range rows with a few rows holding out-of-range or blank pixels,
  // near the edges and in runs, so that fast paths which pick a method per
  // row meet every change of method.
  Frame mixed = RandomFrame(8, PIX_MIN, PIX_MAX);
  for (int i = 0; i < IMG_PIXELS; ++i)
    if (mixed[i] == IMG_BLANK) mixed[i] = 0;
  const struct {
    int r, c;
    int16_t value;
  } marks[] = {{0, 5, 30000},         {9, 0, -5000},       {20, 511, 4096},
               {21, 300, -4097},      {40, 17, 32767},     {50, 60, IMG_BLANK},
               {51, 2, IMG_BLANK},    {70, 70, IMG_BLANK}, {74, 9, INT16_MIN},
               {300, 256, 9000},      {301, 3, -9000},     {302, 508, 12345},
               {303, 100, IMG_BLANK}, {303, 101, -20000},  {509, 200, 5000},
               {511, 511, IMG_BLANK}, {511, 0, 4096}};
  for (const auto& m : marks) At(mixed, m.r, m.c) = m.value;
  frames.push_back(mixed);
  // The largest sums of every kernel: the whole frame at one end of the
  // range, and windows on a grid of 5 whose centre is at one end and whose
  // ring is at the other (a sharpening kernel's largest |S|).
  for (int16_t end : {int16_t{INT16_MAX}, int16_t{INT16_MIN}}) {
    frames.push_back(MakeFrame(end));
    Frame grid = MakeFrame(end == INT16_MAX ? INT16_MIN : INT16_MAX);
    for (int r = 0; r < IMG_SIDE; r += 5)
      for (int c = 0; c < IMG_SIDE; c += 5) At(grid, r, c) = end;
    frames.push_back(grid);
  }
  // Runs of rows with wide windows, of every length from one row on and
  // starting at odd and even rows, with blank corners in both rows of a
  // band and across the columns where the filter's column chunks meet.
  Frame runs = RandomFrame(9, PIX_MIN, PIX_MAX);
  for (int i = 0; i < IMG_PIXELS; ++i)
    if (runs[i] == IMG_BLANK) runs[i] = 0;
  for (int r = 0, len = 1; r < IMG_SIDE; r += 2 * len + 3, ++len) {
    for (int k = 0; k < len && r + k < IMG_SIDE; ++k)
      At(runs, r + k, (r * 37 + k) % IMG_SIDE) = k % 2 ? -25000 : 25000;
  }
  for (int r = 3; r < IMG_SIDE; r += 7)
    for (int c : {0, 3, 250, 252, 254, 256, 258, 260, 508, 511})
      At(runs, r, c) = IMG_BLANK;
  frames.push_back(runs);
  return frames;
}

// Every class of shift: the edge distances and vector-width neighbours in
// each direction, crops, and arguments outside the contract.
std::vector<Shift> TestShifts() {
  std::vector<Shift> shifts;
  const int32_t mags[] = {0,  1,  2,  7,  8,   9,   15,  16,
                          17, 31, 32, 33, 255, 510, 511, 512};
  for (int32_t m : mags) {
    shifts.push_back({0, 0, m, 0});
    shifts.push_back({m, 0, m, 0});
    shifts.push_back({0, 0, 0, m});
    shifts.push_back({0, m, 0, m});
    shifts.push_back({m, m, m, m});
    shifts.push_back({0, 0, m, m});
    shifts.push_back({m, 0, m, 511 - m});
    shifts.push_back({m / 2, m / 3, m, m});
  }
  shifts.insert(shifts.end(), std::begin(kOutOfContractShifts),
                std::end(kOutOfContractShifts));
  Rng rng(7);
  for (int i = 0; i < 16; ++i) {
    const int32_t mx = rng.Range(0, 512), my = rng.Range(0, 512);
    shifts.push_back({rng.Range(0, mx), rng.Range(0, my), mx, my});
  }
  return shifts;
}

}  // namespace

TEST_P(Simd, MirrorAndRotate) {
  for (const Frame& src : TestFrames()) {
    Frame want = MakeFrame(0x5A5A), got = MakeFrame(0x1111);
    ref().mirror(want.data(), src.data());
    fast().mirror(got.data(), src.data());
    EXPECT_TRUE(SameFrame(want, got)) << "mirror";
    got = src;
    fast().mirror_in_place(got.data());
    EXPECT_TRUE(SameFrame(want, got)) << "mirror in place";
    ref().rotate(want.data(), src.data());
    fast().rotate(got.data(), src.data());
    EXPECT_TRUE(SameFrame(want, got)) << "rotate";
    got = src;
    fast().rotate_in_place(got.data());
    EXPECT_TRUE(SameFrame(want, got)) << "rotate in place";
  }
}

TEST_P(Simd, Move) {
  const std::vector<Frame> frames = TestFrames();
  size_t pick = 0;
  for (const Shift& s : TestShifts()) {
    const Frame& src = frames[pick++ % frames.size()];
    Frame want = MakeFrame(0x5A5A), got = MakeFrame(0x1111);
    ref().move(want.data(), src.data(), s.orgX, s.orgY, s.magX, s.magY);
    fast().move(got.data(), src.data(), s.orgX, s.orgY, s.magX, s.magY);
    ASSERT_TRUE(SameFrame(want, got)) << Describe(s);
  }
}

TEST_P(Simd, SubAndAvg) {
  const std::vector<Frame> frames = TestFrames();
  const int32_t flags[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  size_t pick = 0;
  for (const Shift& base : TestShifts()) {
    for (const auto& f : flags) {
      const Shift s = {f[0] ? base.orgX | 1 : 0, f[1] ? base.orgY | 1 : 0,
                       base.magX, base.magY};
      const Frame& a = frames[pick++ % frames.size()];
      const Frame& b = frames[(pick * 3) % frames.size()];
      for (auto op : {veldarin::COMBINE_SUB, veldarin::COMBINE_AVG}) {
        Frame want = MakeFrame(0x5A5A), got = MakeFrame(0x1111);
        const int32_t want_code =
            ref().combine(want.data(), a.data(), b.data(), op, s.orgX, s.orgY,
                          s.magX, s.magY);
        const int32_t got_code = fast().combine(
            got.data(), a.data(), b.data(), op, s.orgX, s.orgY, s.magX, s.magY);
        ASSERT_EQ(want_code, got_code) << Describe(s);
        ASSERT_TRUE(SameFrame(want, got)) << Describe(s) << " op " << op;
      }
    }
  }
}

TEST_P(Simd, SmoothAndSharpen) {
  for (const Frame& src : TestFrames()) {
    for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
      for (int32_t level = 1; level <= 5; ++level) {
        Frame want = MakeFrame(0x5A5A), got = MakeFrame(0x1111);
        SmoothFrame(ref(), want.data(), src.data(), kind, level);
        SmoothFrame(fast(), got.data(), src.data(), kind, level);
        ASSERT_TRUE(SameFrame(want, got))
            << "kind " << kind << " level " << level;
        got = src;
        fast().smooth_in_place(got.data(), kind, level);
        ASSERT_TRUE(SameFrame(want, got))
            << "in place, kind " << kind << " level " << level;
        // Rows from any first row match the same rows of the whole frame.
        for (const auto& [first, count] :
             {std::pair{2, 1}, {2, 2}, {7, 3}, {254, 2}, {508, 2}, {509, 1}}) {
          got.assign(got.size(), 0x1111);
          fast().smooth(got.data(), src.data(), kind, level, first, count);
          for (int i = 0; i < count * IMG_SIDE; ++i) {
            ASSERT_EQ(got[i], want[first * IMG_SIDE + i])
                << "kind " << kind << " level " << level << " rows " << first
                << " + " << count << " at " << i;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Simd, testing::ValuesIn(VectorVariants()),
                         [](const testing::TestParamInfo<KernelVariant>& info) {
                           return std::string(info.param.kernels->name);
                         });

TEST(Dispatch, TheIsaSettingLowersTheLevelAndNeverRaisesIt) {
  using veldarin::CPU_AVX2;
  using veldarin::CPU_AVX512;
  using veldarin::CPU_SSE2;
  const uint32_t both = CPU_SSE2 | CPU_AVX2;
  const uint32_t all = both | CPU_AVX512;
  const struct {
    uint32_t features;
    const char* setting;
    uint32_t want;
  } cases[] = {
      {both, nullptr, both},    {both, "", both},
      {both, "c", 0},           {both, "C", 0},
      {both, "sse2", CPU_SSE2}, {both, "SSE2", CPU_SSE2},
      {both, "avx2", both},     {CPU_SSE2, "avx2", CPU_SSE2},
      {0, "sse2", 0},           {0, "avx2", 0},
      {both, "avx512", both},   {both, "sse", both},
      {both, "sse2 ", both},    {both, "cc", both},
      {all, nullptr, all},      {all, "avx512", all},
      {all, "AVX512", all},     {all, "avx2", both},
      {all, "sse2", CPU_SSE2},  {all, "c", 0},
      {all, "avx512f", all},    {CPU_SSE2, "avx512", CPU_SSE2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(veldarin::LowerByIsaSetting(c.features, c.setting), c.want)
        << (c.setting ? c.setting : "(none)") << " on " << c.features;
  }
}

// An instruction set counts only where the processor has it and the
// operating system saves its registers; each case takes one bit away from a
// processor and system that allow everything.
TEST(Dispatch, AnInstructionSetNeedsTheProcessorAndTheSystem) {
  using veldarin::CPU_AVX2;
  using veldarin::CPU_AVX512;
  using veldarin::CPU_SSE2;
  const uint32_t all = CPU_SSE2 | CPU_AVX2 | CPU_AVX512;
  const veldarin::CpuidWords full = {
      .leaf1_ecx = bit_OSXSAVE | bit_AVX,
      .leaf1_edx = bit_SSE2,
      .leaf7_ebx = bit_AVX2 | bit_AVX512F | bit_AVX512BW | bit_AVX512VL,
      .leaf7_ecx = bit_AVX512VNNI,
      .xcr0 = 0xE7};
  const struct {
    const char* what;
    uint32_t veldarin::CpuidWords::*word;
    uint64_t bit;
    uint32_t want;
  } cases[] = {
      {"nothing missing", nullptr, 0, all},
      {"no SSE2", &veldarin::CpuidWords::leaf1_edx, bit_SSE2,
       CPU_AVX2 | CPU_AVX512},
      {"no OSXSAVE", &veldarin::CpuidWords::leaf1_ecx, bit_OSXSAVE, CPU_SSE2},
      {"no AVX", &veldarin::CpuidWords::leaf1_ecx, bit_AVX, CPU_SSE2},
      {"no AVX2", &veldarin::CpuidWords::leaf7_ebx, bit_AVX2, CPU_SSE2},
      {"no AVX-512 F", &veldarin::CpuidWords::leaf7_ebx, bit_AVX512F,
       CPU_SSE2 | CPU_AVX2},
      {"no AVX-512 BW", &veldarin::CpuidWords::leaf7_ebx, bit_AVX512BW,
       CPU_SSE2 | CPU_AVX2},
      {"no AVX-512 VL", &veldarin::CpuidWords::leaf7_ebx, bit_AVX512VL,
       CPU_SSE2 | CPU_AVX2},
      {"no AVX-512 VNNI", &veldarin::CpuidWords::leaf7_ecx, bit_AVX512VNNI,
       CPU_SSE2 | CPU_AVX2},
  };
  for (const auto& c : cases) {
    veldarin::CpuidWords w = full;
    if (c.word) w.*c.word &= ~static_cast<uint32_t>(c.bit);
    EXPECT_EQ(veldarin::FeaturesFromCpuid(w), c.want) << c.what;
  }
  // XCR0: the SSE (1) and YMM (2) state for AVX2; the opmask (5) and both
  // parts of the ZMM state (6, 7) as well for AVX-512.
  const struct {
    int bit;
    uint32_t want;
  } state[] = {{1, CPU_SSE2},
               {2, CPU_SSE2},
               {5, CPU_SSE2 | CPU_AVX2},
               {6, CPU_SSE2 | CPU_AVX2},
               {7, CPU_SSE2 | CPU_AVX2},
               {0, all},
               {3, all}};
  for (const auto& s : state) {
    veldarin::CpuidWords w = full;
    w.xcr0 &= ~(uint64_t{1} << s.bit);
    EXPECT_EQ(veldarin::FeaturesFromCpuid(w), s.want)
        << "XCR0 without bit " << s.bit;
  }
}

// The table that the exports run is the one this process's VELDARIN_ISA
// asks for, as far as the processor allows; the suites run once per level.
TEST(Dispatch, ExportsRunTheLevelThatTheSettingAsksFor) {
  const char* setting = getenv("VELDARIN_ISA");
  std::string asked = setting ? setting : "";
  for (char& ch : asked) ch = static_cast<char>(tolower(ch));  // as the library
  const uint32_t f = veldarin::CpuFeatures();
  // The widest level at or below the one asked for that the processor has.
  const struct {
    const char* setting;
    uint32_t needs;
    const char* table;
  } levels[] = {{"avx512", veldarin::CPU_AVX512, "AVX512"},
                {"avx2", veldarin::CPU_AVX2, "AVX2"},
                {"sse2", veldarin::CPU_SSE2, "SSE2"},
                {"c", 0, "C"}};
  bool reached = asked != "c" && asked != "sse2" && asked != "avx2";
  const char* want = nullptr;
  for (const auto& l : levels) {
    reached |= asked == l.setting;
    if (reached && (f & l.needs) == l.needs) {
      want = l.table;
      break;
    }
  }
  EXPECT_STREQ(veldarin::ActiveKernels().name, want)
      << "VELDARIN_ISA=" << asked;
  EXPECT_EQ(veldarin::EnabledFeatures() & ~f, 0u)
      << "never above the processor";
  printf("exports run the %s table (VELDARIN_ISA=%s)\n",
         veldarin::ActiveKernels().name, asked.c_str());
}
