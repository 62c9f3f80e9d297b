// SPDX-License-Identifier: BSD-3-Clause
// Rotation and mirroring through the exported entry points.
#include <gtest/gtest.h>

#include "frames.h"

using namespace vtest;

namespace {

// The return code is checked with EXPECT, because gtest's ASSERT macros do a plain return and
// would not compile in a function that returns a Frame.
Frame Rotated(const Frame& src) {
  Frame dst = MakeFrame(0x5A5A);  // whatever dst held must not matter
  EXPECT_EQ(ImgClkw(dst.data(), src.data()), 0);
  return dst;
}

Frame Mirrored(const Frame& src) {
  Frame dst = MakeFrame(0x5A5A);
  EXPECT_EQ(RlRvsl(dst.data(), src.data()), 0);
  return dst;
}

}  // namespace

TEST(Geometry, MarkedPixelsLandWhereTheTurnAndMirrorPutThem) {
  // (R, C) -> rotation (C, 511 - R), mirror (R, 511 - C); corners included.
  const int marks[][2] = {{0, 0},   {0, 511}, {511, 511}, {511, 0},
                          {3, 200}, {256, 1}, {510, 257}};
  for (const auto& m : marks) {
    Frame src = MakeFrame(0);
    // -31000 lies outside the range that PixClamp keeps, so a turn or mirror that clamped its
    // pixels would fail here.
    At(src, m[0], m[1]) = -31000;
    Frame rot = Rotated(src);
    Frame mir = Mirrored(src);
    Frame want_rot = MakeFrame(0), want_mir = MakeFrame(0);
    // A mark at (3, 200) is expected at (200, 508) after the turn and at (3, 311) after the
    // mirror.
    At(want_rot, m[1], 511 - m[0]) = -31000;
    At(want_mir, m[0], 511 - m[1]) = -31000;
    EXPECT_TRUE(SameFrame(want_rot, rot)) << "mark " << m[0] << "," << m[1];
    EXPECT_TRUE(SameFrame(want_mir, mir)) << "mark " << m[0] << "," << m[1];
  }
}

TEST(Geometry, RandomFramesOverTheWholeRange) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const Frame src = RandomFrameWithBlanks(seed);
    const Frame kept = src;
    const Frame rot = Rotated(src);
    const Frame mir = Mirrored(src);
    EXPECT_TRUE(SameFrame(kept, src)) << "src changed";
    for (int r = 0; r < IMG_SIDE; ++r) {
      for (int c = 0; c < IMG_SIDE; ++c) {
        // Inverse maps, from target back to source: target (200, 508) of the turn reads source (3,
        // 200). ASSERT ends the test at the first mismatch instead of reporting up to 262,144
        // pixels.
        ASSERT_EQ(At(rot, r, c), At(src, 511 - c, r)) << r << "," << c;
        ASSERT_EQ(At(mir, r, c), At(src, r, 511 - c)) << r << "," << c;
      }
    }
    // Four turns and two mirrors give the start frame back.
    EXPECT_TRUE(SameFrame(src, Rotated(Rotated(Rotated(rot)))));
    EXPECT_TRUE(SameFrame(src, Mirrored(mir)));
  }
}

TEST(Geometry, EverySixteenBitValueMovesUnchanged) {
  // Four frames' worth of pixels hold each of the 65,536 values four times.
  Frame src(IMG_PIXELS);
  // 40503 is odd, so 65,536 consecutive values of i give 65,536 different low halves. The product
  // is unsigned because it passes 32 bits for large i; wrapping leaves the low 16 bits intact.
  for (int i = 0; i < IMG_PIXELS; ++i)
    src[i] = static_cast<int16_t>(static_cast<uint32_t>(i) * 40503u);
  const Frame rot = Rotated(src), mir = Mirrored(src);
  std::vector<int> seen_rot(65536), seen_mir(65536);
  for (int i = 0; i < IMG_PIXELS; ++i) {
    ++seen_rot[static_cast<uint16_t>(rot[i])];
    ++seen_mir[static_cast<uint16_t>(mir[i])];
  }
  for (int v = 0; v < 65536; ++v) {
    ASSERT_EQ(seen_rot[v], 4) << v;
    ASSERT_EQ(seen_mir[v], 4) << v;
  }
}

TEST(Geometry, InPlaceGivesTheSameFrameAsTwoBuffers) {
  const Frame src = RandomFrame(11);
  // The calls overwrite these copies, so src stays intact for the two-buffer results compared
  // below.
  Frame rot = src, mir = src;
  EXPECT_EQ(ImgClkw(rot.data(), rot.data()), 0);
  EXPECT_EQ(RlRvsl(mir.data(), mir.data()), 0);
  EXPECT_TRUE(SameFrame(Rotated(src), rot));
  EXPECT_TRUE(SameFrame(Mirrored(src), mir));
}
