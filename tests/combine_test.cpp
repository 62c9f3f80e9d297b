// SPDX-License-Identifier: BSD-3-Clause
// Aligned subtraction and averaging through the exported entry points.
#include "arith/combine.h"

#include <gtest/gtest.h>
#include <limits.h>

#include "frames.h"
#include "reference.h"
#include "shift_cases.h"

using namespace vtest;

namespace {

// Checks pixelwise subtraction and rounded averaging of two frames, one aligned to the other by a
// shift, against hand-worked tables and a reference model. Sub and Avg run the exported calls on a
// destination prefilled with a junk value, so a pixel the call fails to write shows up as a
// mismatch. Sub can also hand back the call's return value, which is the alignment case, while Avg
// requires a return of 0. The tests go from case selection through single-pixel arithmetic to
// whole shifted frames, and several of them repeat a check directly on the internal functions.
Frame Sub(const Frame& a, const Frame& b, Shift s, int32_t* code = nullptr) {
  Frame dst = MakeFrame(0x5A5A);  // whatever dst held must not matter
  const int32_t got =
      ImgSub(dst.data(), a.data(), b.data(), s.orgX, s.orgY, s.magX, s.magY);
  if (code) *code = got;
  return dst;
}

Frame Avg(const Frame& a, const Frame& b, Shift s) {
  Frame dst = MakeFrame(0x5A5A);
  EXPECT_EQ(
      ImgAdd(dst.data(), a.data(), b.data(), s.orgX, s.orgY, s.magX, s.magY),
      0);
  return dst;
}

}  // namespace

// A nonzero orgX selects right and a nonzero orgY selects down. Distances matter only when both
// flags are zero: {0, 0, 0, 0} is ALIGN_NONE, while {0, 0, 3, 0} is ALIGN_LEFT_UP, and so is a
// negative distance such as INT32_MIN.
TEST(Combine, CaseCodesComeFromTheFlagsAlone) {
  const struct {
    Shift s;
    int32_t code;
  } cases[] = {
      {{0, 0, 0, 0}, ALIGN_NONE},
      {{0, 0, 3, 0}, ALIGN_LEFT_UP},
      {{0, 0, 0, 1}, ALIGN_LEFT_UP},
      {{0, 0, 512, 0}, ALIGN_LEFT_UP},
      {{0, 2, 0, 2}, ALIGN_LEFT_DOWN},
      {{0, 1, 0, 0}, ALIGN_LEFT_DOWN},
      {{4, 0, 4, 0}, ALIGN_RIGHT_UP},
      {{1, 0, 0, 0}, ALIGN_RIGHT_UP},
      {{4, 5, 4, 5}, ALIGN_RIGHT_DOWN},
      {{1, 1, 0, 0}, ALIGN_RIGHT_DOWN},
      {{-7, 0, 9, 9}, ALIGN_RIGHT_UP},
      {{100000, 0, 9, 9}, ALIGN_RIGHT_UP},
      {{0, -7, 9, 9}, ALIGN_LEFT_DOWN},
      {{0, 100000, 9, 9}, ALIGN_LEFT_DOWN},
      {{INT32_MIN, INT32_MAX, 0, 0}, ALIGN_RIGHT_DOWN},
      {{0, 0, INT32_MIN, 0}, ALIGN_LEFT_UP},
  };
  const Frame a = RandomFrame(21), b = RandomFrame(22);
  for (const auto& c : cases) {
    int32_t code = -1;
    Sub(a, b, c.s, &code);
    EXPECT_EQ(code, c.code)
        << c.s.orgX << "," << c.s.orgY << "," << c.s.magX << "," << c.s.magY;
    EXPECT_EQ(veldarin::AlignClassify(c.s.orgX, c.s.orgY, c.s.magX, c.s.magY),
              c.code);
  }
  // A flag's size and sign play no part: -7 and 100000 act as 1.
  const Shift like_one = {1, 1, 37, 5};
  for (int32_t flag : {-7, 100000, INT32_MIN}) {
    EXPECT_TRUE(SameFrame(Sub(a, b, like_one), Sub(a, b, {flag, flag, 37, 5})))
        << flag;
  }
}

// The mean is (a + b + 1) shifted right by one, so halves go up, toward positive infinity: 0 and
// -1 give 0, and -3 and 0 give -1. The clamp comes after the full-width sum, so 32767 and -32768
// average to 0. IMG_BLANK is an ordinary number here: paired with 0 it averages to -1000.
TEST(Combine, PixelRoundingAndClampTables) {
  // One pair per pixel: {a, b, a - b clamped, mean rounded up and clamped}.
  const struct {
    int16_t a, b, sub, avg;
  } pairs[] = {
      {0, 1, -1, 1},
      {0, -1, 1, 0},
      {-1, -2, 1, -1},
      {3, 0, 3, 2},
      {-3, 0, -3, -1},
      {4095, 4094, 1, 4095},
      {-4096, -4095, -1, -4095},
      {32767, 32767, 0, 4095},
      {-32768, -32768, 0, -4096},
      {4095, -4096, 4095, 0},
      {-4096, 4095, -4096, 0},
      {32767, -32768, 4095, 0},
      {-32768, 1, -4096, -4096},
      {-32768, 32767, -4096, 0},
      {IMG_BLANK, IMG_BLANK, 0, IMG_BLANK},
      {IMG_BLANK, 0, IMG_BLANK, -1000},
      {4096, 4096, 0, 4095},
      {-4097, 0, -4096, -2048},
  };
  Frame a = MakeFrame(0), b = MakeFrame(0);
  const int n = static_cast<int>(sizeof pairs / sizeof pairs[0]);
  // The pairs fill the first n pixels of row 0. With a zero shift a[i] meets b[i], so result i
  // belongs to table row i.
  for (int i = 0; i < n; ++i) a[i] = pairs[i].a, b[i] = pairs[i].b;
  const Frame sub = Sub(a, b, {0, 0, 0, 0}), avg = Avg(a, b, {0, 0, 0, 0});
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << pairs[i].a << " and " << pairs[i].b);
    EXPECT_EQ(sub[i], pairs[i].sub);
    EXPECT_EQ(avg[i], pairs[i].avg);
    EXPECT_EQ(
        veldarin::PixCombine(veldarin::COMBINE_SUB, pairs[i].a, pairs[i].b),
        pairs[i].sub);
    EXPECT_EQ(
        veldarin::PixCombine(veldarin::COMBINE_AVG, pairs[i].a, pairs[i].b),
        pairs[i].avg);
  }
}

// Each offset gives 65,536 pairs, 262,144 in all. ASSERT stops at the first mismatch instead of
// printing thousands.
TEST(Combine, EveryPairOfSixteenBitValuesMatchesTheRule) {
  // 65,536 a values against a b that walks the range with a different step.
  for (int32_t offset : {0, 1, 12345, 40000}) {
    for (int32_t va = -32768; va <= 32767; ++va) {
      const int16_t a = static_cast<int16_t>(va);
      // The cast wraps modulo 65,536, so va = 5000 with offset 0 gives 35000, stored as -30536.
      // Because 7 is odd, b takes each 16-bit value exactly once per offset.
      const int16_t b = static_cast<int16_t>(va * 7 + offset);
      ASSERT_EQ(veldarin::PixCombine(veldarin::COMBINE_SUB, a, b), RefSub(a, b))
          << a << "," << b;
      ASSERT_EQ(veldarin::PixCombine(veldarin::COMBINE_AVG, a, b), RefAvg(a, b))
          << a << "," << b;
    }
  }
}

// Runs 64 shifts, four flag pairs by sixteen distance pairs. A distance of 511 leaves one row or
// column of overlap and 512 leaves none, so off-by-one errors in the band limits show here. The
// copies taken first prove that neither input is written to.
TEST(Combine, BlankBandsOfEveryCaseAtTheEdgeDistances) {
  const Frame a = RandomFrameWithBlanks(31), b = RandomFrameWithBlanks(32);
  const Frame a_kept = a, b_kept = b;
  const int32_t distances[] = {0, 1, 511, 512};
  const int32_t flags[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& f : flags) {
    for (int32_t mx : distances) {
      for (int32_t my : distances) {
        const Shift s = {f[0], f[1], mx, my};
        SCOPED_TRACE(testing::Message()
                     << f[0] << "," << f[1] << "," << mx << "," << my);
        EXPECT_TRUE(SameFrame(RefCombine(a, b, false, s.orgX, s.orgY, mx, my),
                              Sub(a, b, s)));
        EXPECT_TRUE(SameFrame(RefCombine(a, b, true, s.orgX, s.orgY, mx, my),
                              Avg(a, b, s)));
      }
    }
  }
  EXPECT_TRUE(SameFrame(a_kept, a));
  EXPECT_TRUE(SameFrame(b_kept, b));
}

TEST(Combine, KnownBandsAndPairings) {
  // Marks in b and where the difference finds them: a is zero, so dst holds
  // -b(paired pixel), clamped, and the count of blanks shows the band.
  Frame a = MakeFrame(0), b = MakeFrame(0);
  At(b, 511, 511) = 11;
  At(b, 0, 0) = 22;
  At(b, 0, 1) = 33;
  // The count is (512 - magX) * (512 - magY). For {1, 1, 200, 300}, b moves right 200 and down
  // 300, so its pixel (0, 0) lands at row 300, column 200, and 312 * 212 pixels are paired. For
  // {0, 0, 1, 0}, b moves left one column, so dst (0, 0) meets b (0, 1) and reads -33.
  const struct {
    Shift s;
    int r, c;
    int16_t value;
    int combined;
  } cases[] = {
      {{0, 0, 1, 0}, 0, 0, -33, 511 * 512},
      {{0, 0, 511, 511}, 0, 0, -11, 1},
      {{1, 1, 511, 511}, 511, 511, -22, 1},
      {{1, 1, 200, 300}, 300, 200, -22, 312 * 212},
  };
  for (const auto& k : cases) {
    const Frame d = Sub(a, b, k.s);
    EXPECT_EQ(At(d, k.r, k.c), k.value) << k.s.magX << "," << k.s.magY;
    int combined = 0;
    // The differences here are only 0, -11, -22 or -33, none equal to IMG_BLANK, so each nonblank
    // pixel is a paired one.
    for (int16_t p : d) combined += p != IMG_BLANK;
    EXPECT_EQ(combined, k.combined) << k.s.magX << "," << k.s.magY;
  }
}

TEST(Combine, RandomShiftsOverTheWholeRange) {
  Rng rng(41);
  for (int round = 0; round < 6; ++round) {
    const Frame a = RandomFrame(100 + round);
    // Odd rounds pass the same frame as both inputs, which covers aliased sources.
    const Frame b = round % 2 ? a : RandomFrameWithBlanks(200 + round);
    const int32_t on = rng.Range(0, 1);
    // Braced initializers are evaluated left to right, so the draws keep a fixed order and a
    // failing round can be repeated.
    const Shift s = {on * rng.Range(-5, 5), rng.Range(0, 1), rng.Range(0, 512),
                     rng.Range(0, 512)};
    SCOPED_TRACE(testing::Message()
                 << s.orgX << "," << s.orgY << "," << s.magX << "," << s.magY);
    EXPECT_TRUE(SameFrame(
        RefCombine(a, b, false, s.orgX, s.orgY, s.magX, s.magY), Sub(a, b, s)));
    EXPECT_TRUE(SameFrame(
        RefCombine(a, b, true, s.orgX, s.orgY, s.magX, s.magY), Avg(a, b, s)));
  }
}

// Blanks already in a source are subtracted and averaged like other values, so a - a is 0 even
// there. The rounded mean of a pixel with itself is the pixel, leaving only the clamp to change
// it.
TEST(Combine, SameFrameUnshifted) {
  const Frame a = RandomFrameWithBlanks(51);
  const Frame sub = Sub(a, a, {0, 0, 0, 0}), avg = Avg(a, a, {0, 0, 0, 0});
  for (int i = 0; i < IMG_PIXELS; ++i) {
    ASSERT_EQ(sub[i], 0) << i;
    ASSERT_EQ(avg[i], Clamped(a[i])) << i;
  }
}

// If m is src moved by s, then combining m with src under the same s pairs each covered pixel with
// its own copy. Averaging must then return m and subtracting must give 0, which ties the three
// calls to one direction convention.
TEST(Combine, MoveAddAndSubAgreeUnderTheHostConvention) {
  // src within the clamp range and without blanks; M = src moved by (dx, dy).
  const Frame src = [] {
    Frame f = RandomFrame(61, PIX_MIN, PIX_MAX);
    // With blanks removed from src, a blank in m can only mean a pixel the move left uncovered.
    for (auto& p : f)
      if (p == IMG_BLANK) p = 0;
    return f;
  }();
  Rng rng(62);
  const int32_t fixed[][2] = {
      {0, 0}, {512, 0}, {-512, 3}, {511, -511}, {-1, 1}};
  for (int k = 0; k < 11; ++k) {
    const int32_t dx = k < 5 ? fixed[k][0] : rng.Range(-512, 512);
    const int32_t dy = k < 5 ? fixed[k][1] : rng.Range(-512, 512);
    // Turns a signed move into flags and distances: positive means right or down. For dx = -512,
    // dy = 3 this gives {0, 3, 512, 3}, where the flag 3 acts as 1.
    const Shift s = {dx > 0 ? dx : 0, dy > 0 ? dy : 0, dx < 0 ? -dx : dx,
                     dy < 0 ? -dy : dy};
    SCOPED_TRACE(testing::Message() << "dx " << dx << " dy " << dy);
    Frame m = MakeFrame(0x5A5A);
    ASSERT_EQ(
        ImgMove(m.data(), src.data(), 12345, s.orgX, s.orgY, s.magX, s.magY),
        0);
    EXPECT_TRUE(SameFrame(m, Avg(m, src, s)));
    const Frame d = Sub(m, src, s);
    for (int i = 0; i < IMG_PIXELS; ++i)
      ASSERT_EQ(d[i], m[i] == IMG_BLANK ? IMG_BLANK : 0) << i;
  }
}

// The case code must still match AlignClassify for these distances, so the classification is not
// replaced by an error value.
TEST(Combine, DistancesOutsideTheContract) {
  // Negative distances move b the other way; huge ones leave dst blank.
  const Frame a = RandomFrame(71), b = RandomFrame(72);
  for (const Shift& s : kOutOfContractShifts) {
    SCOPED_TRACE(testing::Message()
                 << s.orgX << "," << s.orgY << "," << s.magX << "," << s.magY);
    int32_t code = -1;
    EXPECT_TRUE(
        SameFrame(RefCombine(a, b, false, s.orgX, s.orgY, s.magX, s.magY),
                  Sub(a, b, s, &code)));
    EXPECT_EQ(code, veldarin::AlignClassify(s.orgX, s.orgY, s.magX, s.magY));
    EXPECT_TRUE(SameFrame(
        RefCombine(a, b, true, s.orgX, s.orgY, s.magX, s.magY), Avg(a, b, s)));
  }
}
