// SPDX-License-Identifier: BSD-3-Clause
// Smoothing and sharpening through the exported entry point.
#include <gtest/gtest.h>
#include <limits.h>

#include "frames.h"
#include "reference.h"

using namespace vtest;

namespace {

// Checks the 5 by 5 smoothing and sharpening filter against fixed values and a reference model.
// Filtered runs the exported call on a junk-filled destination and requires a return of 0, even
// for arguments the filter does not accept. The tests separate three outcomes for a pixel: the
// two-pixel border is copied raw, a window with a blank corner yields the clamped source value,
// and other windows are filtered. Invalid arguments or level zero turn the whole call into a plain
// copy.
Frame Filtered(const Frame& src, int32_t kind, int32_t level) {
  Frame dst = MakeFrame(0x5A5A);  // whatever dst held must not matter
  EXPECT_EQ(SmthSharp(dst.data(), src.data(), kind, level), 0);
  return dst;
}

// A window reaches two pixels each way, so in a 512-pixel side only rows and columns 2 to 509 have
// a complete one.
bool IsBorder(int r, int c) { return r < 2 || r > 509 || c < 2 || c > 509; }

}  // namespace

// A flat field does not come through unchanged: 0 becomes 1 at each strength, and 1000 sharpened
// at strength 3 becomes 996. The exact values are therefore pinned per strength, indexed by level
// - 1.
TEST(Filter, UniformFields) {
  // Interior values at strengths 1 .. 5; the border keeps the field value.
  const struct {
    int16_t field;
    int32_t kind;
    int16_t interior[5];
  } cases[] = {
      {0, SMTH_SHARPEN, {1, 1, 1, 1, 1}},
      {0, SMTH_SMOOTH, {1, 1, 1, 1, 1}},
      {1000, SMTH_SHARPEN, {1002, 1001, 996, 995, 993}},
      {1000, SMTH_SMOOTH, {999, 1000, 1001, 1000, 1001}},
      {-1000, SMTH_SHARPEN, {-1002, -1003, -1001, -1004, -1008}},
      {-1000, SMTH_SMOOTH, {-999, -1001, -1001, -1001, -1002}},
  };
  for (const auto& k : cases) {
    const Frame src = MakeFrame(k.field);
    for (int level = 1; level <= 5; ++level) {
      SCOPED_TRACE(testing::Message()
                   << k.field << " kind " << k.kind << " level " << level);
      const Frame dst = Filtered(src, k.kind, level);
      for (int r = 0; r < IMG_SIDE; ++r)
        for (int c = 0; c < IMG_SIDE; ++c)
          ASSERT_EQ(At(dst, r, c),
                    IsBorder(r, c) ? k.field : k.interior[level - 1])
              << r << "," << c;
    }
  }
  // Here each interior window has blank corners, so nothing is filtered, and IMG_BLANK lies inside
  // the clamp range, so the frame returns unchanged.
  const Frame blank = MakeFrame(IMG_BLANK);
  for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH})
    for (int level = 1; level <= 5; ++level)
      EXPECT_TRUE(SameFrame(blank, Filtered(blank, kind, level)));
}

// Only the windows centred two rows and two columns away, such as (198, 298), have the blank at a
// corner, and those keep 1000. Elsewhere in a window the blank is weighed as a plain number, which
// pulls its own position down to 574 and its neighbour to 665.
TEST(Filter, SingleBlankPixelStopsOnlyTheFourCornerWindows) {
  Frame src = MakeFrame(1000);
  At(src, 200, 300) = IMG_BLANK;
  const Frame dst = Filtered(src, SMTH_SMOOTH, 5);
  EXPECT_TRUE(SameFrame(RefSmooth(src, SMTH_SMOOTH, 5), dst));
  EXPECT_EQ(At(dst, 200, 300), 574);
  EXPECT_EQ(At(dst, 200, 301), 665);
  for (int dr : {-2, 2})
    for (int dc : {-2, 2}) EXPECT_EQ(At(dst, 200 + dr, 300 + dc), 1000);
  EXPECT_EQ(At(dst, 100, 100), 1001);  // far away: the uniform value
}

TEST(Filter, BlankBandsAtEachEdge) {
  // Rows or columns 0 .. k - 1 blank (or their mirror at the far edge): the
  // two lines next to the band keep their clamped source values.
  const Frame base = RandomFrame(7, -6000, 6000);
  // The source range of -6000 to 6000 goes past the clamp limits, so a kept line copied without
  // clamping would fail.
  for (int k : {1, 2, 30, 507}) {
    for (int edge = 0; edge < 4; ++edge) {
      Frame src = base;
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < IMG_SIDE; ++j) {
          // Edges 0 and 1 are top and bottom, 2 and 3 are left and right; odd ones count inward
          // from 511.
          const int line = edge % 2 ? 511 - i : i;
          if (edge < 2)
            At(src, line, j) = IMG_BLANK;
          else
            At(src, j, line) = IMG_BLANK;
        }
      }
      SCOPED_TRACE(testing::Message() << "band " << k << " edge " << edge);
      const Frame dst = Filtered(src, SMTH_SMOOTH, 3);
      EXPECT_TRUE(SameFrame(RefSmooth(src, SMTH_SMOOTH, 3), dst));
      // The line two inside the band's edge is unfiltered, three inside is not.
      const int kept = edge % 2 ? 511 - (k + 1) : k + 1;
      const int filtered = edge % 2 ? kept - 1 : kept + 1;
      for (int j = 2; j < 510; ++j) {
        const int16_t held = edge < 2 ? At(dst, kept, j) : At(dst, j, kept);
        const int16_t was = edge < 2 ? At(src, kept, j) : At(src, j, kept);
        ASSERT_EQ(held, Clamped(was)) << j;
      }
      if (k < 507) {
        int differs = 0;
        for (int j = 2; j < 510; ++j) {
          const int16_t got =
              edge < 2 ? At(dst, filtered, j) : At(dst, j, filtered);
          const int16_t was =
              edge < 2 ? At(src, filtered, j) : At(src, j, filtered);
          differs += got != Clamped(was);
        }
        // Of the 508 pixels compared, some may match their source by chance, so the check asks for
        // a clear majority and not for all.
        EXPECT_GT(differs, 400) << "the first line past the band is filtered";
      }
    }
  }
}

// One extreme pixel sits in a field of the opposite extreme. Sharpening pushes the centre further
// out, so it must saturate and not wrap. Smoothing pulls it toward the field as strength grows,
// from 1441 to -2940. The two directions need separate tables because rounding is not symmetric:
// -1576 against 1574 at strength 3.
TEST(Filter, ExtremeWindowsClampAtFullWidth) {
  const int16_t smooth_high[5] = {1441, -351, -1576, -2394, -2940};
  const int16_t smooth_low[5] = {-1441, 350, 1574, 2391, 2936};
  for (bool high_centre : {true, false}) {
    Frame src = MakeFrame(high_centre ? PIX_MIN : PIX_MAX);
    At(src, 250, 250) = high_centre ? PIX_MAX : PIX_MIN;
    for (int level = 1; level <= 5; ++level) {
      SCOPED_TRACE(testing::Message()
                   << "centre " << At(src, 250, 250) << " level " << level);
      EXPECT_EQ(At(Filtered(src, SMTH_SHARPEN, level), 250, 250),
                high_centre ? PIX_MAX : PIX_MIN);
      EXPECT_EQ(At(Filtered(src, SMTH_SMOOTH, level), 250, 250),
                (high_centre ? smooth_high : smooth_low)[level - 1]);
    }
  }
}

// The same 5000 has two outcomes: on row 0 it is copied raw, and at (40, 40), where the blank
// corner stops the filter, it is clamped to 4095.
TEST(Filter, BorderUnclampedBlankCornerClamped) {
  Frame src = MakeFrame(100);
  At(src, 0, 40) = 5000;
  At(src, 511, 3) = -9000;
  At(src, 40, 40) = 5000;
  At(src, 42, 42) = IMG_BLANK;  // a corner of (40, 40)'s window
  for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
    const Frame dst = Filtered(src, kind, 4);
    EXPECT_EQ(At(dst, 0, 40), 5000);
    EXPECT_EQ(At(dst, 511, 3), -9000);
    EXPECT_EQ(At(dst, 40, 40), 4095);
  }
}

TEST(Filter, RandomFramesMatchTheRule) {
  // The whole 16-bit range reaches the final step's 32-bit overflow for
  // sharpening at strengths 2 to 5; the result must still be exact.
  const Frame frames[] = {RandomFrame(8), RandomFrameWithBlanks(9),
                          RandomFrame(10, PIX_MIN, PIX_MAX)};
  for (const Frame& src : frames) {
    const Frame kept = src;
    for (int32_t kind : {SMTH_SHARPEN, SMTH_SMOOTH}) {
      for (int level = 1; level <= 5; ++level) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << kind << " level " << level);
        EXPECT_TRUE(
            SameFrame(RefSmooth(src, kind, level), Filtered(src, kind, level)));
      }
    }
    // The saved copy shows that none of the ten calls wrote to the source.
    EXPECT_TRUE(SameFrame(kept, src));
  }
}

// Filtering needs a known kind and a level from 1 to 5; {2, 3} fails on kind and {0, 6} on level.
// The result is compared with src itself, not with clamped values, so the copy must be exact.
TEST(Filter, CopiesForLevelZeroAndInvalidArguments) {
  const Frame src = RandomFrameWithBlanks(11);
  const int32_t cases[][2] = {
      {0, 0},         {1, 0},         {7, 0},        {-3, 0}, {2, 3},
      {-1, 3},        {0, 6},         {0, -1},       {1, 6},  {INT32_MIN, 0},
      {INT32_MAX, 2}, {1, INT32_MAX}, {0, INT32_MIN}};
  for (const auto& k : cases)
    EXPECT_TRUE(SameFrame(src, Filtered(src, k[0], k[1])))
        << "kind " << k[0] << " level " << k[1];
}
