// Every export and every kernel table on frames fenced by inaccessible pages,
// with arguments inside the contract and outside it: no call may touch a byte
// beyond its frames, write a source, or leave a pixel of dst unwritten.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>

#include "arith/combine.h"
#include "frames.h"
#include "guard_frames.h"
#include "kernel_variants.h"
#include "reference.h"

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

// The tables that this processor can run; one it cannot is a failure, not
// a skip, since the proof would be missing.
std::vector<const veldarin::Kernels*> Tables() {
  std::vector<const veldarin::Kernels*> tables;
  for (const KernelVariant& v : kKernelVariants) {
    EXPECT_TRUE(Runs(v)) << v.kernels->name << " needs a feature this "
                         << "processor lacks";
    if (Runs(v)) tables.push_back(v.kernels);
  }
  return tables;
}

struct ShiftCase {
  const char* what;
  int32_t orgX, orgY, magX, magY;
};

// Each class of shift argument: the contract, then every way out of it.
constexpr ShiftCase kShifts[] = {
    {"in contract", 0, 0, 0, 0},
    {"in contract", 5, 7, 5, 7},
    {"in contract", 0, 0, 5, 7},
    {"in contract: crop", 2, 3, 10, 9},
    {"in contract: 511", 511, 511, 511, 511},
    {"in contract: 511", 0, 0, 511, 511},
    {"in contract: 512", 0, 0, 512, 0},
    {"in contract: 512", 512, 512, 512, 512},
    {"negative magnitude", 0, 0, -5, -7},
    {"negative magnitude", 5, 7, -5, -7},
    {"negative magnitude", 0, 0, -511, 0},
    {"negative magnitude", 1, 1, -512, -512},
    {"negative magnitude", 0, 0, -513, -1000},
    {"origin below 0", -3, -4, 10, 10},
    {"origin below 0", -600, 0, 5, 0},
    {"origin below 0", -1, -1, 0, 0},
    {"origin above magnitude", 9, 2, 4, 1},
    {"origin above magnitude", 600, 700, 5, 6},
    {"origin above magnitude", 511, 0, 0, 0},
    {"magnitude over 512", 0, 0, 513, 0},
    {"magnitude over 512", 0, 0, 0, 1000},
    {"magnitude over 512", 513, 513, 513, 513},
    {"magnitude over 512", 3, 0, 100000, 3},
    {"INT32_MIN", INT32_MIN, 0, 5, 0},
    {"INT32_MIN", 0, INT32_MIN, 0, 5},
    {"INT32_MIN", 0, 0, INT32_MIN, 0},
    {"INT32_MIN", 0, 0, 0, INT32_MIN},
    {"INT32_MIN", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
    {"INT32_MAX", INT32_MAX, 0, 5, 0},
    {"INT32_MAX", 0, INT32_MAX, 0, 5},
    {"INT32_MAX", 0, 0, INT32_MAX, 0},
    {"INT32_MAX", 0, 0, 0, INT32_MAX},
    {"INT32_MAX", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    {"mixed extremes", INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
    {"mixed extremes", INT32_MIN, INT32_MAX, -1, 1},
};

std::string Describe(const ShiftCase& s) {
  return std::string(s.what) + " (" + std::to_string(s.orgX) + ", " +
         std::to_string(s.orgY) + ", " + std::to_string(s.magX) + ", " +
         std::to_string(s.magY) + ")";
}

// Pixels none of which a computed or blank result can equal: wherever such a
// frame is its own destination, an unwritten pixel stands out.
Frame WildFrame(uint64_t seed) {
  Frame f = RandomFrame(seed, 5000, 32767);
  for (size_t i = 0; i < f.size(); i += 2) f[i] = static_cast<int16_t>(-f[i]);
  return f;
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
  for (const ShiftCase& s : kShifts) {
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
  for (const ShiftCase& s : kShifts) {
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
  struct KindLevel {
    const char* what;
    int32_t kind, level;
  };
  const KindLevel cases[] = {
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
  const auto tables = Tables();
  // The full 16-bit range with blanks reaches the filter's overflow-prone
  // windows; the clamp range is what hosts mostly pass.
  for (const Frame& src :
       {RandomFrameWithBlanks(25), RandomFrame(26, PIX_MIN, PIX_MAX)}) {
    for (const KindLevel& c : cases) {
      const bool filters = (c.kind == SMTH_SHARPEN || c.kind == SMTH_SMOOTH) &&
                           c.level >= 1 && c.level <= 5;
      const Frame want = filters ? RefSmooth(src, c.kind, c.level) : src;
      const std::string what = std::string(c.what) + " kind " +
                               std::to_string(c.kind) + " level " +
                               std::to_string(c.level);
      EXPECT_TRUE(WritesExactly(
          src, src,
          [&c](int16_t* d, const int16_t* s, auto) {
            return SmthSharp(d, s, c.kind, c.level);
          },
          0, want))
          << what;
      if (!filters) continue;  // the tables' filter takes only these
      for (const veldarin::Kernels* k : tables) {
        EXPECT_TRUE(WritesExactly(
            src, src,
            [&c, k](int16_t* d, const int16_t* s, auto) {
              return k->smooth(d, s, c.kind, c.level), 0;
            },
            0, want))
            << k->name << " " << what;
      }
    }
  }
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

// dst passed as a source. Mirror and rotation work in place; for the others
// it is outside the contract, and still the call must stay in its frames and
// write all of dst: the blank fill comes before any read, so what follows
// from it is checked exactly, and elsewhere a source whose values no result
// can hold shows an unwritten pixel.
TEST(Guard, DstGivenAsASource) {
  Fence& f = Frames();
  int16_t* const self = f.dst.get();
  const Frame wild = WildFrame(27), other = RandomFrameWithBlanks(28);
  Put(f.a.get(), other);
  vguard::SetAccess(f.a.get(), Access::kReadOnly);
  const int16_t* const b = f.a.get();
  const Frame blank = MakeFrame(IMG_BLANK);

  Put(self, wild);
  EXPECT_EQ(RlRvsl(self, self), 0);
  EXPECT_TRUE(SameFrame(RefMirror(wild), Take(self))) << "RlRvsl in place";
  Put(self, wild);
  EXPECT_EQ(ImgClkw(self, self), 0);
  EXPECT_TRUE(SameFrame(RefRotate(wild), Take(self))) << "ImgClkw in place";

  for (const ShiftCase& s : kShifts) {
    Put(self, wild);
    EXPECT_EQ(ImgMove(self, self, 0, s.orgX, s.orgY, s.magX, s.magY), 0);
    EXPECT_TRUE(SameFrame(blank, Take(self))) << "ImgMove " << Describe(s);
    for (bool avg : {false, true}) {
      const auto op = avg ? ImgAdd : ImgSub;
      const int32_t rc =
          avg ? 0 : AlignClassify(s.orgX, s.orgY, s.magX, s.magY);
      const std::string what = (avg ? "ImgAdd " : "ImgSub ") + Describe(s);
      Put(self, wild);
      EXPECT_EQ(op(self, self, b, s.orgX, s.orgY, s.magX, s.magY), rc);
      EXPECT_TRUE(SameFrame(
          RefCombine(blank, other, avg, s.orgX, s.orgY, s.magX, s.magY),
          Take(self)))
          << what << ", dst == a";
      // b read at shifted places that may be written already: no exact
      // picture, but every pixel must hold a combined value or blank.
      const auto combined = [](const Frame& got) {
        return std::all_of(got.begin(), got.end(), [](int16_t p) {
          return p >= PIX_MIN && p <= PIX_MAX;
        });
      };
      Put(self, wild);
      EXPECT_EQ(op(self, b, self, s.orgX, s.orgY, s.magX, s.magY), rc);
      EXPECT_TRUE(combined(Take(self))) << what << ", dst == b";
      Put(self, wild);
      EXPECT_EQ(op(self, self, self, s.orgX, s.orgY, s.magX, s.magY), rc);
      EXPECT_TRUE(combined(Take(self))) << what << ", dst == a == b";
    }
  }
  // Without a shift every pixel pairs with itself, read before it is written.
  for (int32_t flags : {0, 1}) {
    Put(self, wild);
    EXPECT_EQ(ImgSub(self, b, self, flags, flags, 0, 0), 4 * flags);
    EXPECT_TRUE(
        SameFrame(RefCombine(other, blank, false, 0, 0, 0, 0), Take(self)))
        << "ImgSub, dst == b, flags " << flags;
    Put(self, wild);
    EXPECT_EQ(ImgAdd(self, self, self, flags, flags, 0, 0), 0);
    EXPECT_TRUE(SameFrame(blank, Take(self)))
        << "ImgAdd, dst == a == b, flags " << flags;
  }

  // Level 0 is a translation by nothing, which blanks dst before reading;
  // rejected arguments leave the copy of itself; when it filters, the border
  // is its own copy and the interior holds clamped values.
  for (int32_t kind : {int32_t{SMTH_SHARPEN}, int32_t{SMTH_SMOOTH}, 9}) {
    for (int32_t level : {0, 3, 5, 6}) {
      Put(self, wild);
      EXPECT_EQ(SmthSharp(self, self, kind, level), 0);
      const bool filters = kind != 9 && level >= 1 && level <= 5;
      for (int r = 0; r < IMG_SIDE; ++r) {
        for (int c = 0; c < IMG_SIDE; ++c) {
          const bool border = r < 2 || c < 2 || r > 509 || c > 509;
          const int16_t p = self[r * IMG_SIDE + c];
          const bool ok = level == 0           ? p == IMG_BLANK
                          : filters && !border ? p >= PIX_MIN && p <= PIX_MAX
                                               : p == At(wild, r, c);
          ASSERT_TRUE(ok) << "SmthSharp in place kind " << kind << " level "
                          << level << " at (" << r << ", " << c << "): " << p;
        }
      }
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
