// SPDX-License-Identifier: BSD-3-Clause
// The mask shift search: the scalar reference on small cases whose answer is
// known, and every vector table against it, to the sum and the count.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "frames.h"
#include "kernel_variants.h"
#include "search/mask_search.h"

namespace {

using veldarin::FindShift_C;
using veldarin::MatchAt;
using veldarin::ShiftMatch;
using vtest::At;
using vtest::Frame;
using vtest::MakeFrame;

std::string Show(const ShiftMatch& m) {
  return "dx " + std::to_string(m.dx) + " dy " + std::to_string(m.dy) +
         (m.overlap ? "" : " (no overlap)") + " sum " + std::to_string(m.sum) +
         " count " + std::to_string(m.count);
}

// frame(r, c) = mask(r - dy, c - dx) where the mask has the pixel, fill's
// (blank unless given) elsewhere: the mask shifted by dx, dy.
Frame Shifted(const Frame& mask, int dx, int dy,
              const Frame& fill = MakeFrame(IMG_BLANK)) {
  Frame f = fill;
  for (int r = 0; r < IMG_SIDE; ++r)
    for (int c = 0; c < IMG_SIDE; ++c)
      if (r - dy >= 0 && r - dy < IMG_SIDE && c - dx >= 0 && c - dx < IMG_SIDE)
        At(f, r, c) = At(mask, r - dy, c - dx);
  return f;
}

TEST(MaskSearch, MatchAtCountsThePairsWhereNeitherIsBlank) {
  Frame frame = MakeFrame(10), mask = MakeFrame(7);
  // At dx 1 the frame's column 0 has no mask pixel, and each of these
  // blanks drops one pair: the mask's (511, 0) lands on the frame's (511, 1).
  At(frame, 0, 511) = IMG_BLANK;
  At(mask, 511, 0) = IMG_BLANK;
  const ShiftMatch m = MatchAt(frame.data(), mask.data(), 1, 0);
  EXPECT_TRUE(m.overlap);
  EXPECT_EQ(m.count, 511 * 512 - 2);
  EXPECT_EQ(m.sum, 3 * m.count);
  // No pair at all: every shifted mask pixel is blank or off the frame.
  const ShiftMatch none =
      MatchAt(frame.data(), MakeFrame(IMG_BLANK).data(), 0, 0);
  EXPECT_FALSE(none.overlap);
  EXPECT_EQ(none.count, 0);
}

TEST(MaskSearch, TheReferenceFindsAKnownShiftAndBreaksTiesInOrder) {
  const Frame mask = vtest::RandomFrame(11, -3000, 3000);
  const struct { int dx, dy; } known[] = {{2, 1}, {-3, 0}, {0, -2}, {-1, 3}};
  for (const auto& k : known) {
    const ShiftMatch m =
        FindShift_C(Shifted(mask, k.dx, k.dy).data(), mask.data(), 3);
    EXPECT_EQ(m.dx, k.dx);
    EXPECT_EQ(m.dy, k.dy);
    EXPECT_EQ(m.sum, 0) << Show(m);
  }
  // Every shift matches a flat frame equally well: the least |dx| + |dy|
  // wins, that is no shift.
  const Frame flat = MakeFrame(100);
  EXPECT_EQ(Show(FindShift_C(flat.data(), flat.data(), 2)),
            Show(MatchAt(flat.data(), flat.data(), 0, 0)));
  // Stripes two columns wide repeat every four columns, and every row is
  // alike: against the stripes moved two columns, dx -2 and 2 both match
  // exactly (on different counts) at the least |dx| + |dy|, and negative dx
  // comes first.
  Frame stripes = MakeFrame(0);
  for (int i = 0; i < IMG_PIXELS; ++i) stripes[i] = (i / 2) % 2 ? 50 : -50;
  const ShiftMatch s =
      FindShift_C(stripes.data(), Shifted(stripes, 2, 0).data(), 2);
  EXPECT_EQ(s.sum, 0);
  EXPECT_EQ(s.dy, 0);
  EXPECT_EQ(s.dx, -2) << Show(s);
  // Nothing to compare anywhere: 0, 0 without overlap.
  const ShiftMatch blank =
      FindShift_C(flat.data(), MakeFrame(IMG_BLANK).data(), 2);
  EXPECT_EQ(Show(blank), Show(ShiftMatch{}));
}

Frame WithoutBlanks(Frame f) {
  for (int16_t& p : f)
    if (p == IMG_BLANK) p = IMG_BLANK + 1;
  return f;
}

struct SearchCase {
  const char* what;
  Frame frame, mask;
  int radius;
};

std::vector<SearchCase> SearchCases() {
  using vtest::RandomFrame;
  using vtest::RandomFrameWithBlanks;
  std::vector<SearchCase> cases;
  cases.push_back({"full range", RandomFrame(1), RandomFrame(2), 2});
  cases.push_back({"full range, blanks", RandomFrameWithBlanks(3),
                   RandomFrameWithBlanks(4), 3});
  // The widest differences everywhere: every lane sum at its bound.
  cases.push_back({"extremes", MakeFrame(32767), MakeFrame(-32768), 1});
  cases.push_back(
      {"extremes reversed", MakeFrame(-32768), MakeFrame(32767), 1});
  cases.push_back({"blank mask", RandomFrame(5), MakeFrame(IMG_BLANK), 1});
  // A mask of blank bands at each edge, and a frame with blank rows.
  Frame banded = RandomFrame(6, -4096, 4095);
  for (int r = 0; r < IMG_SIDE; ++r)
    for (int c = 0; c < IMG_SIDE; ++c)
      if (r < 9 || r > 500 || c < 17 || c > 480) At(banded, r, c) = IMG_BLANK;
  Frame rows = RandomFrame(7, -4096, 4095);
  for (int r = 100; r < 140; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) At(rows, r, c) = IMG_BLANK;
  cases.push_back({"blank bands", rows, banded, 4});
  const Frame angio = RandomFrame(8, 0, 255);
  cases.push_back(
      {"known shift, 8-bit values", Shifted(angio, 5, -7), angio, 8});
  // Values that just fit bytes above the least and just do not, and bytes
  // at the top of the range.
  cases.push_back({"span 255", RandomFrameWithBlanks(18, -100, 155),
                   RandomFrameWithBlanks(19, -100, 155), 2});
  cases.push_back({"span 256", RandomFrameWithBlanks(20, -100, 156),
                   RandomFrameWithBlanks(21, -100, 156), 2});
  cases.push_back({"top bytes", RandomFrameWithBlanks(22, 32512, 32767),
                   RandomFrameWithBlanks(23, 32512, 32767), 2});
  // Rows without a blank take a path of their own: some rows of each kind.
  Frame some_rows = RandomFrame(27, 0, 255);
  for (int c = 0; c < IMG_SIDE; c += 3) At(some_rows, 200, c) = IMG_BLANK;
  cases.push_back({"bytes, rows with and without blanks", some_rows,
                   RandomFrame(28, 0, 255), 3});
  Frame some_words = RandomFrame(29);
  At(some_words, 7, 500) = IMG_BLANK;
  cases.push_back(
      {"words, rows with and without blanks", RandomFrame(30), some_words, 3});
  Frame flat = MakeFrame(-2001);
  cases.push_back({"ties", flat, flat, 3});
  // Frames without a blank, the mask moved far and the rest filled: the
  // search takes off what the padding added at each edge, at every width.
  for (const int32_t hi : {255, 32767}) {
    const int32_t lo = hi == 255 ? 0 : -32768;
    const Frame mask = WithoutBlanks(RandomFrame(31, lo, hi));
    const Frame fill = WithoutBlanks(RandomFrame(32, lo, hi));
    cases.push_back({hi == 255 ? "no blanks, bytes, widest radius"
                               : "no blanks, words, widest radius",
                     Shifted(mask, -29, 3, fill), mask, 32});
    // The true shift matches badly over the first rows (each value turned
    // over) and exactly below them, while no shift, summed first, matches
    // evenly: a check that judges a shift by its rows so far instead of by
    // its best possible whole drops the winner.
    Frame late = Shifted(mask, 3, 2, fill);
    for (int r = 0; r < 48; ++r)
      for (int c = 0; c < IMG_SIDE; ++c)
        At(late, r, c) = static_cast<int16_t>(lo + hi - At(late, r, c));
    cases.push_back({hi == 255 ? "late match, bytes" : "late match, words",
                     WithoutBlanks(late), mask, 4});
  }
  // At the true shift every pair differs by 20 exactly, so that a bound from
  // sums meets the true sum there, and every other shift does a little
  // worse: a bound that adds a band too many, or counts rows that meet a
  // blank row of the mask, drops the winner. The fill takes the words' way.
  const Frame small = RandomFrame(33, 0, 24);
  Frame holed = small;
  for (int r = 300; r < 340; ++r)
    for (int c = 0; c < IMG_SIDE; ++c) At(holed, r, c) = IMG_BLANK;
  for (const bool words : {false, true}) {
    Frame tight = Shifted(
        small, 3, 2,
        words ? WithoutBlanks(RandomFrame(34)) : RandomFrame(34, 20, 44));
    for (int r = 2; r < IMG_SIDE; ++r)
      for (int c = 3; c < IMG_SIDE; ++c) At(tight, r, c) += 20;
    cases.push_back(
        {words ? "tight bound, words" : "tight bound, bytes", tight, holed, 4});
  }
  cases.push_back({"radius 0", RandomFrame(11), RandomFrame(12), 0});
  cases.push_back({"radius -1", RandomFrame(15), RandomFrame(16), -1});
  return cases;
}

TEST(MaskSearch, EveryTableFindsTheReferenceShift) {
  const std::vector<SearchCase> cases = SearchCases();
  std::vector<std::string> want;
  for (const SearchCase& c : cases)
    want.push_back(Show(FindShift_C(c.frame.data(), c.mask.data(), c.radius)));
  for (const vtest::KernelVariant& v : vtest::kKernelVariants) {
    if (!vtest::Runs(v)) {
      printf("skipped: the %s table, which this processor lacks\n",
             v.kernels->name);
      continue;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      const SearchCase& c = cases[i];
      EXPECT_EQ(
          Show(v.kernels->find_shift(c.frame.data(), c.mask.data(), c.radius)),
          want[i])
          << v.kernels->name << ": " << c.what;
    }
  }
}

// The widest radius, where the reference would take seconds: shifts at the
// corners of the search, whose answer is known, against the reference's
// pairs at that one shift.
TEST(MaskSearch, EveryTableFindsKnownShiftsAtTheWidestRadius) {
  const Frame masks[] = {
      vtest::RandomFrameWithBlanks(17), vtest::RandomFrame(25),
      vtest::RandomFrameWithBlanks(24, 0, 255), vtest::RandomFrame(26, 0, 255)};
  const struct {
    int dx, dy;
  } known[] = {{-32, 31}, {32, -32}, {0, 32}, {-17, 0}};
  for (const Frame& mask : masks)
    for (const auto& k : known) {
      const Frame frame = Shifted(mask, k.dx, k.dy);
      const std::string want =
          Show(MatchAt(frame.data(), mask.data(), k.dx, k.dy));
      for (const vtest::KernelVariant& v : vtest::kKernelVariants) {
        // The scalar table is the reference, which MatchAt checks here.
        if (!vtest::Runs(v) || v.kernels == &veldarin::kKernels_C) continue;
        EXPECT_EQ(Show(v.kernels->find_shift(frame.data(), mask.data(), 32)),
                  want)
            << v.kernels->name;
      }
    }
}

}  // namespace
