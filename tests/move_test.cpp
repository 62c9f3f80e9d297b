// SPDX-License-Identifier: BSD-3-Clause
// Translation through the exported entry point.
#include <gtest/gtest.h>
#include <limits.h>

#include "frames.h"
#include "reference.h"
#include "shift_cases.h"

using namespace vtest;

namespace {

// Runs ImgMove and hands back dst for comparison. The 0x5A5A fill makes a pixel that the call
// leaves unwritten differ from the blank or source value expected there. A nonzero return is
// recorded as a failure, but the frame still comes back, so the caller's own checks run too.
Frame Moved(const Frame& src, Shift w, int32_t reserved = 0) {
  Frame dst = MakeFrame(0x5A5A);  // whatever dst held must not matter
  EXPECT_EQ(
      ImgMove(dst.data(), src.data(), reserved, w.orgX, w.orgY, w.magX, w.magY),
      0);
  return dst;
}

int CountBlank(const Frame& f) {
  int n = 0;
  for (int16_t p : f) n += p == IMG_BLANK;
  return n;
}

// A source without blank pixels, so that every blank in dst is band.
Frame NoBlanks(uint64_t seed) {
  Frame f = RandomFrame(seed);
  for (auto& p : f)
    if (p == IMG_BLANK) p = 7;
  return f;
}

}  // namespace

TEST(Move, WindowsOfTheContract) {
  const Frame src = NoBlanks(1), kept = src;
  // The window is 512 - magX wide and 512 - magY high, starts at (orgY, orgX), and reads from (R -
  // dy, C - dx) with dx = 2 * orgX - magX and dy likewise. For {2, 3, 10, 9} that is 502 by 503
  // with dx -6 and dy -3, so dst(3, 2) holds src(6, 8).
  const struct {
    Shift w;
    int dst_r, dst_c, src_r, src_c;  // one pixel the window must carry
    int blank;                       // pixels outside the window
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {{5, 7, 5, 7}, 7, 5, 0, 0, IMG_PIXELS - 507 * 505},
      {{5, 7, 5, 7}, 511, 511, 504, 506, IMG_PIXELS - 507 * 505},
      {{0, 0, 5, 7}, 0, 0, 7, 5, IMG_PIXELS - 507 * 505},
      {{2, 3, 10, 9}, 3, 2, 6, 8, IMG_PIXELS - 502 * 503},
      {{2, 3, 10, 9}, 505, 503, 508, 509, IMG_PIXELS - 502 * 503},
      {{5, 0, 10, 0}, 0, 5, 0, 5, IMG_PIXELS - 502 * 512},
      {{511, 511, 511, 511}, 511, 511, 0, 0, IMG_PIXELS - 1},
      {{0, 0, 511, 511}, 0, 0, 511, 511, IMG_PIXELS - 1},
      {{512, 0, 512, 0}, -1, -1, 0, 0, IMG_PIXELS},
      {{3, 200, 512, 300}, -1, -1, 0, 0, IMG_PIXELS},
      {{0, 7, 9, 512}, -1, -1, 0, 0, IMG_PIXELS},
  };
  for (const auto& k : cases) {
    const Shift& w = k.w;
    SCOPED_TRACE(testing::Message()
                 << w.orgX << "," << w.orgY << "," << w.magX << "," << w.magY);
    const Frame dst = Moved(src, w);
    EXPECT_TRUE(SameFrame(RefMove(src, w.orgX, w.orgY, w.magX, w.magY), dst));
    // These counts are written out by hand, so they check the window's size independently of
    // RefMove. They hold only because src has no blanks of its own.
    EXPECT_EQ(CountBlank(dst), k.blank);
    // A dst_r of -1 marks a shift of 512 on some axis: the window is empty and there is no pixel
    // to follow.
    if (k.dst_r >= 0) {
      EXPECT_EQ(At(dst, k.dst_r, k.dst_c), At(src, k.src_r, k.src_c));
    }
  }
  EXPECT_TRUE(SameFrame(kept, src));
}

TEST(Move, ZeroShiftCopiesEveryValue) {
  // Blanks in the source must be copied like other values.
  const Frame src = RandomFrameWithBlanks(2);
  EXPECT_TRUE(SameFrame(src, Moved(src, {0, 0, 0, 0})));
}

TEST(Move, ReservedIsNeverRead) {
  const Frame src = RandomFrame(3);
  const Frame want = Moved(src, {4, 0, 9, 3});
  for (int32_t reserved : {1, -1, INT32_MIN, INT32_MAX})
    EXPECT_TRUE(SameFrame(want, Moved(src, {4, 0, 9, 3}, reserved)))
        << reserved;
}

TEST(Move, RandomShiftsAndCropsOverTheWholeRange) {
  Rng rng(4);
  for (int round = 0; round < 8; ++round) {
    const Frame src = RandomFrameWithBlanks(10 + round);
    // The distances come first because they bound the origins: with orgX at most magX, the
    // window's right edge, orgX + 512 - magX, stays within 512.
    const int32_t magX = rng.Range(0, 512), magY = rng.Range(0, 512);
    const Shift w = {rng.Range(0, magX), rng.Range(0, magY), magX, magY};
    SCOPED_TRACE(testing::Message()
                 << w.orgX << "," << w.orgY << "," << w.magX << "," << w.magY);
    EXPECT_TRUE(
        SameFrame(RefMove(src, w.orgX, w.orgY, w.magX, w.magY), Moved(src, w)));
  }
}

TEST(Move, ArgumentsOutsideTheContract) {
  // The window is cut to the pixels whose source and destination both lie
  // in the frames; nothing else is copied.
  const Frame src = RandomFrame(5);
  for (const Shift& w : kOutOfContractShifts) {
    SCOPED_TRACE(testing::Message()
                 << w.orgX << "," << w.orgY << "," << w.magX << "," << w.magY);
    EXPECT_TRUE(
        SameFrame(RefMove(src, w.orgX, w.orgY, w.magX, w.magY), Moved(src, w)));
  }
}
