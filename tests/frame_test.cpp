// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame.h"

#include <gtest/gtest.h>

#include "frames.h"

using namespace vtest;

TEST(Frame, LayoutOffsets) {
  Frame f = MakeFrame();
  const char* base = reinterpret_cast<const char*>(f.data());
  EXPECT_EQ(reinterpret_cast<const char*>(&At(f, 1, 0)) - base, 1024);
  EXPECT_EQ(reinterpret_cast<const char*>(&At(f, 511, 511)) - base, 524286);
  EXPECT_EQ(IMG_PIXELS * sizeof(int16_t), 524288u);
  EXPECT_EQ(static_cast<uint16_t>(IMG_BLANK), 0xF830);
}

TEST(Frame, FillBlankCoversExactlyTheFrame) {
  // One guard pixel on either side of the frame must keep its value.
  std::vector<int16_t> buf(IMG_PIXELS + 2, 1234);
  veldarin::ImgFillBlank(buf.data() + 1);
  EXPECT_EQ(buf.front(), 1234);
  EXPECT_EQ(buf.back(), 1234);
  for (int i = 1; i <= IMG_PIXELS; ++i) ASSERT_EQ(buf[i], IMG_BLANK) << i;
}

TEST(Frame, FillBlankRunWritesExactlyItsColumns) {
  struct Case {
    int32_t first, end;
    int blanked_from, blanked_to;  // columns expected blank, end exclusive
  };
  const Case cases[] = {
      {0, 1, 0, 1},        {509, 512, 509, 512}, {0, 511, 0, 511},
      {0, 512, 0, 512},    {5, 5, 0, 0},         {7, 3, 0, 0},
      {-20, 3, 0, 3},      {510, 900, 510, 512}, {INT32_MIN, INT32_MAX, 0, 512},
      {100, 101, 100, 101}};
  for (const Case& k : cases) {
    // Three rows: the run goes into the middle one, its neighbours are guards.
    std::vector<int16_t> rows(3 * IMG_SIDE, 7);
    veldarin::ImgFillBlankRun(rows.data() + IMG_SIDE, k.first, k.end);
    for (int i = 0; i < 3 * IMG_SIDE; ++i) {
      const int col = i - IMG_SIDE;
      const bool blank = col >= k.blanked_from && col < k.blanked_to;
      ASSERT_EQ(rows[i], blank ? IMG_BLANK : 7)
          << "run (" << k.first << ", " << k.end << ") index " << i;
    }
  }
}

TEST(Frame, PixClampBoundsAndOrder) {
  const struct {
    int32_t in, out;
  } cases[] = {{-32768, -4096}, {-4097, -4096}, {-4096, -4096}, {-4095, -4095},
               {-2000, -2000},  {0, 0},         {4094, 4094},   {4095, 4095},
               {4096, 4095},    {32767, 4095}};
  for (const auto& k : cases) {
    int16_t narrow = static_cast<int16_t>(k.in);
    veldarin::PixClamp(narrow);
    EXPECT_EQ(narrow, k.out) << k.in;
  }
  // At a wider width the clamp comes before any narrowing: 70000 would wrap
  // to 4464 in 16 bits, and -70000 to -4464.
  EXPECT_EQ(veldarin::PixClamped(int32_t{70000}), 4095);
  EXPECT_EQ(veldarin::PixClamped(int32_t{-70000}), -4096);
  EXPECT_EQ(veldarin::PixClamped(int64_t{INT64_MIN}), -4096);
}
