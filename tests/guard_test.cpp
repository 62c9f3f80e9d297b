// SPDX-License-Identifier: BSD-3-Clause
// Every export and every kernel table on frames fenced by inaccessible pages,
// with arguments inside the contract and outside it: no call may touch a byte
// beyond its frames, write a source, or leave a pixel of dst unwritten.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "arith/combine.h"
#include "frames.h"
#include "guard_frames.h"
#include "kernel_variants.h"
#include "reference.h"
#include "shift_cases.h"

using namespace vtest;
using veldarin::AlignClassify;
using vguard::Access;
using vguard::GuardedFrame;

namespace {

// One call on fenced frames; the one-source operations ignore b.
using Call =
    std::function<int32_t(int16_t* dst, const int16_t* a, const int16_t* b)>;

struct Fence {
  GuardedFrame dst = vguard::MakeGuarded();
  GuardedFrame a = vguard::MakeGuarded();
  GuardedFrame b = vguard::MakeGuarded();
};

// Made once: a fresh mapping per call would only slow the suite down.
Fence& Frames() {
  static Fence fence;
  return fence;
}

void Put(int16_t* to, const Frame& from) {
  memcpy(to, from.data(), vguard::kFrameBytes);
}
Frame Take(const int16_t* from) { return Frame(from, from + IMG_PIXELS); }

// Runs call twice, with dst prefilled by one sentinel and then by another
// and both sources read-only. A pixel that the call leaves alone keeps a
// sentinel, and no expected value equals both, so one of the runs shows it.
testing::AssertionResult WritesExactly(const Frame& a, const Frame& b,
                                       const Call& call, int32_t want_rc,
                                       const Frame& want) {
  Fence& f = Frames();
  for (int16_t sentinel : {int16_t{0x7A5A}, int16_t{-0x25A6}}) {
    std::fill_n(f.dst.get(), IMG_PIXELS, sentinel);
    Put(f.a.get(), a);
    Put(f.b.get(), b);
    vguard::SetAccess(f.a.get(), Access::kReadOnly);
    vguard::SetAccess(f.b.get(), Access::kReadOnly);
    const int32_t rc = call(f.dst.get(), f.a.get(), f.b.get());
    vguard::SetAccess(f.a.get(), Access::kReadWrite);
    vguard::SetAccess(f.b.get(), Access::kReadWrite);
    if (rc != want_rc)
      return testing::AssertionFailure()
             << "returned " << rc << ", want " << want_rc;
    testing::AssertionResult same = SameFrame(want, Take(f.dst.get()));
    if (!same) return same << " (dst prefilled with " << sentinel << ")";
  }
  return testing::AssertionSuccess();
}

// The tables that this processor can run; one it lacks is named once.
std::vector<const veldarin::Kernels*> Tables() {
  SayWhichCannotRun();
  std::vector<const veldarin::Kernels*> tables;
  for (const KernelVariant& v : kKernelVariants)
    if (Runs(v)) tables.push_back(v.kernels);
  return tables;
}

// The contract's edges, then every way out of it.
std::vector<Shift> AllShifts() {
  std::vector<Shift> all(std::begin(kContractShifts),
                         std::end(kContractShifts));
  all.insert(all.end(), std::begin(kOutOfContractShifts),
             std::end(kOutOfContractShifts));
  return all;
}

struct KindLevel {
  const char* what;
  int32_t kind, level;
};

// Each class of filter argument: every kind and level it filters, then the
// copies.
constexpr KindLevel kKindLevels[] = {
    {"in contract", SMTH_SHARPEN, 1},
    {"in contract", SMTH_SHARPEN, 2},
    {"in contract", SMTH_SHARPEN, 3},
    {"in contract", SMTH_SHARPEN, 4},
    {"in contract", SMTH_SHARPEN, 5},
    {"in contract", SMTH_SMOOTH, 1},
    {"in contract", SMTH_SMOOTH, 2},
    {"in contract", SMTH_SMOOTH, 3},
    {"in contract", SMTH_SMOOTH, 4},
    {"in contract", SMTH_SMOOTH, 5},
    {"level 0", SMTH_SHARPEN, 0},
    {"level 0", SMTH_SMOOTH, 0},
    {"level 0, odd kind", 7, 0},
    {"level 0, odd kind", INT32_MIN, 0},
    {"odd kind", 2, 3},
    {"odd kind", -1, 3},
    {"odd kind", INT32_MIN, 1},
    {"odd kind", INT32_MAX, 5},
    {"odd level", SMTH_SHARPEN, 6},
    {"odd level", SMTH_SMOOTH, -1},
    {"odd level", SMTH_SHARPEN, INT32_MIN},
    {"odd level", SMTH_SMOOTH, INT32_MAX},
};

bool Filters(const KindLevel& c) {
  return (c.kind == SMTH_SHARPEN || c.kind == SMTH_SMOOTH) && c.level >= 1 &&
         c.level <= 5;
}

std::string Describe(const KindLevel& c) {
  return std::string(c.what) + " kind " + std::to_string(c.kind) + " level " +
         std::to_string(c.level);
}

// What SmthSharp gives: the filtered frame, or the copy.
Frame RefSmthSharp(const Frame& src, const KindLevel& c) {
  return Filters(c) ? RefSmooth(src, c.kind, c.level) : src;
}

}  // namespace

TEST(Guard, MirrorAndRotate) {
  const Frame src = RandomFrameWithBlanks(21);
  const Frame mirrored = RefMirror(src), rotated = RefRotate(src);
  EXPECT_TRUE(WritesExactly(
      src, src, [](int16_t* d, const int16_t* s, auto) { return RlRvsl(d, s); },
      0, mirrored));
  EXPECT_TRUE(WritesExactly(
      src, src,
      [](int16_t* d, const int16_t* s, auto) { return ImgClkw(d, s); }, 0,
      rotated));
  for (const veldarin::Kernels* k : Tables()) {
    EXPECT_TRUE(WritesExactly(
        src, src,
        [k](int16_t* d, const int16_t* s, auto) { return k->mirror(d, s), 0; },
        0, mirrored))
        << k->name;
    EXPECT_TRUE(WritesExactly(
        src, src,
        [k](int16_t* d, const int16_t* s, auto) { return k->rotate(d, s), 0; },
        0, rotated))
        << k->name;
  }
}

TEST(Guard, MoveWithEveryShiftClass) {
  const Frame src = RandomFrameWithBlanks(22);
  const auto tables = Tables();
  for (const Shift& s : AllShifts()) {
    const Frame want = RefMove(src, s.orgX, s.orgY, s.magX, s.magY);
    // reserved is never read, so an absurd value changes nothing.
    EXPECT_TRUE(WritesExactly(
        src, src,
        [&s](int16_t* d, const int16_t* a, auto) {
          return ImgMove(d, a, INT32_MIN, s.orgX, s.orgY, s.magX, s.magY);
        },
        0, want))
        << Describe(s);
    for (const veldarin::Kernels* k : tables) {
      EXPECT_TRUE(WritesExactly(
          src, src,
          [&s, k](int16_t* d, const int16_t* a, auto) {
            return k->move(d, a, s.orgX, s.orgY, s.magX, s.magY), 0;
          },
          0, want))
          << k->name << " " << Describe(s);
    }
  }
}

TEST(Guard, SubAndAddWithEveryShiftClassAndSharedSources) {
  const Frame a = RandomFrameWithBlanks(23), b = RandomFrameWithBlanks(24);
  const auto tables = Tables();
  for (const Shift& s : AllShifts()) {
    const int32_t code = AlignClassify(s.orgX, s.orgY, s.magX, s.magY);
    // Two frames, then one frame passed as both a and b.
    for (bool same : {false, true}) {
      const Frame& second = same ? a : b;
      const auto pick = [same](const int16_t* x, const int16_t* y) {
        return same ? x : y;
      };
      for (bool avg : {false, true}) {
        const Frame want =
            RefCombine(a, second, avg, s.orgX, s.orgY, s.magX, s.magY);
        const std::string what =
            Describe(s) + (avg ? " add" : " sub") + (same ? ", a == b" : "");
        EXPECT_TRUE(WritesExactly(
            a, second,
            [&](int16_t* d, const int16_t* x, const int16_t* y) {
              return (avg ? ImgAdd : ImgSub)(d, x, pick(x, y), s.orgX, s.orgY,
                                             s.magX, s.magY);
            },
            avg ? 0 : code, want))
            << what;
        const auto op = avg ? veldarin::COMBINE_AVG : veldarin::COMBINE_SUB;
        for (const veldarin::Kernels* k : tables) {
          EXPECT_TRUE(WritesExactly(
              a, second,
              [&](int16_t* d, const int16_t* x, const int16_t* y) {
                return k->combine(d, x, pick(x, y), op, s.orgX, s.orgY, s.magX,
                                  s.magY);
              },
              code, want))
              << k->name << " " << what;
        }
      }
    }
  }
}

TEST(Guard, SmoothWithEveryKindAndLevelClass) {
  const auto tables = Tables();
  // The full 16-bit range with blanks reaches the filter's overflow-prone
  // windows; the clamp range is what hosts mostly pass.
  for (const Frame& src :
       {RandomFrameWithBlanks(25), RandomFrame(26, PIX_MIN, PIX_MAX)}) {
    for (const KindLevel& c : kKindLevels) {
      const Frame want = RefSmthSharp(src, c);
      const std::string what = Describe(c);
      EXPECT_TRUE(WritesExactly(
          src, src,
          [&c](int16_t* d, const int16_t* s, auto) {
            return SmthSharp(d, s, c.kind, c.level);
          },
          0, want))
          << what;
      if (!Filters(c)) continue;  // the tables' filter takes only these
      for (const veldarin::Kernels* k : tables) {
        EXPECT_TRUE(WritesExactly(
            src, src,
            [&c, k](int16_t* d, const int16_t* s, auto) {
              return SmoothFrame(*k, d, s, c.kind, c.level), 0;
            },
            0, want))
            << k->name << " " << what;
      }
    }
  }
}

// The tables' filter rows at the top and bottom of the frame, written up to
// the end of the fenced dst: the rows of a band past its window, or a band
// of two taken where only one row is asked for, would fault.
TEST(Guard, FilterRowsAtTheFrameEdges) {
  const Frame src = RandomFrameWithBlanks(30);
  const auto tables = Tables();
  Fence& f = Frames();
  Put(f.a.get(), src);
  vguard::SetAccess(f.a.get(), Access::kReadOnly);
  for (const KindLevel& c : kKindLevels) {
    if (!Filters(c)) continue;
    const Frame want = RefSmooth(src, c.kind, c.level);
    for (const veldarin::Kernels* k : tables) {
      for (const auto& [first, count] :
           {std::pair{2, 1}, {2, 2}, {3, 3}, {508, 2}, {509, 1}}) {
        int16_t* out = f.dst.get() + IMG_PIXELS - count * IMG_SIDE;
        k->smooth(out, f.a.get(), c.kind, c.level, first, count);
        const int16_t* rows = want.data() + first * IMG_SIDE;
        const int n = count * IMG_SIDE;
        const int bad =
            static_cast<int>(std::mismatch(out, out + n, rows).first - out);
        EXPECT_EQ(bad, n) << k->name << " " << Describe(c) << " rows " << first
                          << " + " << count << ": pixel " << bad << " is "
                          << out[bad] << ", want " << rows[bad];
      }
    }
  }
  vguard::SetAccess(f.a.get(), Access::kReadWrite);
}

TEST(Guard, NullFramesTouchNoMemory) {
  struct Export {
    const char* name;
    int frames;
    Call call;
    int32_t rc;
  };
  const Export exports[] = {
      {"RlRvsl", 2,
       [](int16_t* d, const int16_t* s, auto) { return RlRvsl(d, s); }, 0},
      {"ImgClkw", 2,
       [](int16_t* d, const int16_t* s, auto) { return ImgClkw(d, s); }, 0},
      {"SmthSharp", 2,
       [](int16_t* d, const int16_t* s, auto) {
         return SmthSharp(d, s, SMTH_SHARPEN, 5);
       },
       0},
      {"SmthSharp level 0", 2,
       [](int16_t* d, const int16_t* s, auto) {
         return SmthSharp(d, s, SMTH_SMOOTH, 0);
       },
       0},
      {"ImgMove", 2,
       [](int16_t* d, const int16_t* s, auto) {
         return ImgMove(d, s, 0, 3, 0, 3, 0);
       },
       0},
      {"ImgSub", 3,
       [](int16_t* d, const int16_t* a, const int16_t* b) {
         return ImgSub(d, a, b, 3, 0, 3, 0);
       },
       ALIGN_RIGHT_UP},
      {"ImgSub unshifted", 3,
       [](int16_t* d, const int16_t* a, const int16_t* b) {
         return ImgSub(d, a, b, 0, 0, 0, 0);
       },
       ALIGN_NONE},
      {"ImgSub down right", 3,
       [](int16_t* d, const int16_t* a, const int16_t* b) {
         return ImgSub(d, a, b, 1, 1, 3, 3);
       },
       ALIGN_RIGHT_DOWN},
      {"ImgAdd", 3,
       [](int16_t* d, const int16_t* a, const int16_t* b) {
         return ImgAdd(d, a, b, 0, 1, 0, 1);
       },
       0},
  };
  Fence& f = Frames();
  int16_t* frames[3] = {f.dst.get(), f.a.get(), f.b.get()};
  // With every frame that stays non-null made inaccessible, any touch faults.
  for (int16_t* frame : frames) vguard::SetAccess(frame, Access::kNone);
  for (const Export& e : exports) {
    for (int nulls = 1; nulls < 1 << e.frames; ++nulls) {
      int16_t* p[3];
      for (int i = 0; i < 3; ++i) p[i] = nulls >> i & 1 ? nullptr : frames[i];
      EXPECT_EQ(e.call(p[0], p[1], p[2]), e.rc)
          << e.name << " with null mask " << nulls;
    }
  }
  for (int16_t* frame : frames) vguard::SetAccess(frame, Access::kReadWrite);
}

// dst passed as a source gives what the call gives out of place, for every
// export, argument class and alignment case: the frame is fenced, the other
// source read-only.
TEST(Guard, DstGivenAsASource) {
  Fence& f = Frames();
  int16_t* const self = f.dst.get();
  const Frame mine = RandomFrameWithBlanks(27),
              other = RandomFrameWithBlanks(28);
  Put(f.a.get(), other);
  vguard::SetAccess(f.a.get(), Access::kReadOnly);
  const int16_t* const kept = f.a.get();
  const auto in_place = [&](const Frame& start, const auto& call,
                            int32_t want_rc, const Frame& want) {
    Put(self, start);
    const int32_t rc = call();
    if (rc != want_rc)
      return testing::AssertionFailure()
             << "returned " << rc << ", want " << want_rc;
    return SameFrame(want, Take(self));
  };

  EXPECT_TRUE(in_place(
      mine, [&] { return RlRvsl(self, self); }, 0, RefMirror(mine)))
      << "RlRvsl";
  EXPECT_TRUE(in_place(
      mine, [&] { return ImgClkw(self, self); }, 0, RefRotate(mine)))
      << "ImgClkw";

  for (const Shift& s : AllShifts()) {
    EXPECT_TRUE(in_place(
        mine,
        [&] { return ImgMove(self, self, 0, s.orgX, s.orgY, s.magX, s.magY); },
        0, RefMove(mine, s.orgX, s.orgY, s.magX, s.magY)))
        << "ImgMove " << Describe(s);
    const int32_t code = AlignClassify(s.orgX, s.orgY, s.magX, s.magY);
    for (bool avg : {false, true}) {
      const auto op = avg ? ImgAdd : ImgSub;
      const int32_t rc = avg ? 0 : code;
      const std::string what = (avg ? "ImgAdd " : "ImgSub ") + Describe(s);
      const auto want = [&](const Frame& a, const Frame& b) {
        return RefCombine(a, b, avg, s.orgX, s.orgY, s.magX, s.magY);
      };
      EXPECT_TRUE(in_place(
          mine,
          [&] { return op(self, self, kept, s.orgX, s.orgY, s.magX, s.magY); },
          rc, want(mine, other)))
          << what << ", dst == a";
      EXPECT_TRUE(in_place(
          mine,
          [&] { return op(self, kept, self, s.orgX, s.orgY, s.magX, s.magY); },
          rc, want(other, mine)))
          << what << ", dst == b";
      EXPECT_TRUE(in_place(
          mine,
          [&] { return op(self, self, self, s.orgX, s.orgY, s.magX, s.magY); },
          rc, want(mine, mine)))
          << what << ", dst == a == b";
    }
  }

  // The clamp range too, where the filter takes its other path.
  for (const Frame& src : {mine, RandomFrameWithBlanks(29, PIX_MIN, PIX_MAX)}) {
    for (const KindLevel& c : kKindLevels) {
      EXPECT_TRUE(in_place(
          src, [&] { return SmthSharp(self, self, c.kind, c.level); }, 0,
          RefSmthSharp(src, c)))
          << "SmthSharp " << Describe(c);
    }
  }
  vguard::SetAccess(f.a.get(), Access::kReadWrite);
}

TEST(Guard, FramesFaultJustOutsideTheirEnds) {
  // The fence itself: one pixel before or after a frame is inaccessible.
  Fence& f = Frames();
  volatile int16_t* const dst = f.dst.get();
  volatile int16_t* const src = f.a.get();
  EXPECT_DEATH(dst[-1] = 1, "");
  EXPECT_DEATH(dst[IMG_PIXELS] = 1, "");
  EXPECT_DEATH((void)src[IMG_PIXELS], "");
  vguard::SetAccess(f.a.get(), Access::kReadOnly);
  EXPECT_DEATH(src[0] = 1, "");
  vguard::SetAccess(f.a.get(), Access::kReadWrite);
}
