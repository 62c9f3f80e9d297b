// SPDX-License-Identifier: BSD-3-Clause
// The 5 x 5 filter row by row, written once for any vector width.
//
// The ring is symmetric, so the 24 ring pixels of a window fall into five
// groups of equal weight, each a sum of four or eight pixels:
//   q00 the four corners (32), q01 the eight outer cells beside them (64),
//   q02 the four outer middles (192), q11 the four inner corners (416),
//   q12 the four inner middles (832); the centre keeps its own weight.
// With a[c] = src(R - 2, c) + src(R + 2, c) and b[c] = src(R - 1, c) +
// src(R + 1, c) formed once per row, each group is a few 16-bit additions,
// and three 16 x 16 -> 32 multiply-adds of interleaved groups give S.
// A sum of eight pixels fits 16 bits only while every pixel lies in
// PIX_MIN .. PIX_MAX. Rows with a window reaching past that range are summed
// in 32-bit lanes instead: each source row gives three row sums per column
// (its five pixels around the column weighted by the kernel's outer, inner
// and centre row, each three 16 x 16 -> 32 multiply-adds of neighbouring
// pixels paired, even and odd columns apart), added into the sums of the
// five output rows it reaches. Every partial sum is exact in 32 bits for
// any 16-bit pixels. A table whose vectors make the 16-bit path's shifted
// loads dearer than the fold's multiply-adds folds every row.
//
// Instantiate only with an operations type from an unnamed namespace of the
// file built for its instruction set: every function here then has internal
// linkage in that file, so the linker cannot fold one variant's code into
// another's.
#pragma once

#include <stdint.h>
#include <string.h>

#include "filter/smooth.h"
#include "filter/smooth_rows.h"

namespace veldarin {

template <typename V>
using SmthVec = typename V::V;

// The per-vector steps must melt into the column loop: a call would pass
// its vectors through memory. So must the row functions into the row loop:
// called, they read every weight from memory at each use, as a store
// through a vector pointer may have changed it.
#define SMTH_INLINE __attribute__((always_inline)) inline
#define SMTH_INLINE_LAMBDA __attribute__((always_inline))

// What a row holds that changes how windows over it are filtered.
enum SmthRowFlag : uint8_t {
  SMTH_ROW_WIDE = 1,   // a pixel outside PIX_MIN .. PIX_MAX
  SMTH_ROW_BLANK = 2,  // an IMG_BLANK pixel
};

// A row's blank pixels, one bit a column, column c at bit c % 8 of byte
// c / 8. The eight bytes past the row stay zero, so that a 64-bit read from
// the byte of any vector's first column stays inside.
struct SmthBlanks {
  uint8_t bits[IMG_SIDE / 8 + 8];
};

// Gathers the flags and the blanks of a row from its pixels, a vector at a
// time. Where the table folds every row, no row is told apart as wide.
template <typename V>
struct SmthFlagger {
  SmthBlanks& blanks;
  SmthVec<V> wide = V::Splat(0);
  uint32_t any_blank = 0;

  explicit SmthFlagger(SmthBlanks& b) : blanks(b) {}
  void Add(SmthVec<V> p, int32_t c) {
    // p - PIX_MIN lands in 0 .. 8191, with no bit above 12 set, exactly for
    // pixels in range, even where the 16-bit addition wraps.
    if constexpr (!V::kFilterFoldsAll)
      wide = V::Or(wide, V::Add16(p, V::Splat(-PIX_MIN)));
    const uint32_t bits = V::EqBits(p, V::Splat(IMG_BLANK));
    memcpy(blanks.bits + c / 8, &bits, V::kLanes / 8);  // little-endian
    any_blank |= bits;
  }
  uint8_t Flags() const {
    const int16_t above = static_cast<int16_t>(~(PIX_MAX - PIX_MIN));
    const bool out = V::AnySet(V::And(wide, V::Splat(above)));
    return (out ? SMTH_ROW_WIDE : 0) | (any_blank != 0 ? SMTH_ROW_BLANK : 0);
  }
};

template <typename V>
uint8_t SmthRowFlags(const int16_t* row, SmthBlanks& blanks) {
  SmthFlagger<V> f(blanks);
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) f.Add(V::Load(row + c), c);
  return f.Flags();
}

// out = x + y, pixel by pixel, wrapping at 16 bits.
template <typename V>
void SmthAddRows(int16_t* out, const int16_t* x, const int16_t* y) {
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes)
    V::Store(out + c, V::Add16(V::Load(x + c), V::Load(y + c)));
}

// The same, returning the flags and the blanks of y (a row that the filter
// reads here for the first time).
template <typename V>
uint8_t SmthAddRowsFlagged(int16_t* out, const int16_t* x, const int16_t* y,
                           SmthBlanks& blanks) {
  SmthFlagger<V> f(blanks);
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
    const SmthVec<V> q = V::Load(y + c);
    f.Add(q, c);
    V::Store(out + c, V::Add16(V::Load(x + c), q));
  }
  return f.Flags();
}

// The blanks of rows r - 2 and r + 2, which hold the corners of row r's
// windows, where either row holds one; both null otherwise.
struct SmthCorners {
  const SmthBlanks* up = nullptr;
  const SmthBlanks* down = nullptr;
};

// Bit i set where the window of lane i of the vector from column c has a
// blank corner: columns c - 2 + i and c + 2 + i of rows r -+ 2.
template <typename V>
SMTH_INLINE uint32_t SmthCornerLanes(const SmthCorners& k, int32_t c) {
  const int32_t from = c - 2;
  uint64_t up, down;
  memcpy(&up, k.up->bits + from / 8, sizeof up);
  memcpy(&down, k.down->bits + from / 8, sizeof down);
  const uint64_t at = (up | down) >> (from % 8);
  return static_cast<uint32_t>((at | (at >> 4)) &
                               ((uint64_t{1} << V::kLanes) - 1));
}

// S of the V::kLanes pixels from column c, as 32-bit halves in the order
// that V::Pack32 puts back together.
template <typename V>
struct SmthSum {
  SmthVec<V> first, second;
};

template <typename V>
struct SmthPairVecs {
  SmthVec<V> q00_q01, q02_q11, q12_centre;
  explicit SmthPairVecs(const SmthPairs& p)
      : q00_q01(V::Set32(p.q00_q01)),
        q02_q11(V::Set32(p.q02_q11)),
        q12_centre(V::Set32(p.q12_centre)) {}
};

// The five groups and the centres of the V::kLanes windows from column c;
// a, b: the row sums above, m: the centre row. Exact when every value is
// the sum of pixels (or parts) in PIX_MIN .. PIX_MAX.
template <typename V>
struct SmthGroups {
  SmthVec<V> q00, q01, q02, q11, q12, centre;
};

template <typename V>
SMTH_INLINE SmthGroups<V> SmthGroupSums(const int16_t* a, const int16_t* b,
                                        const int16_t* m, int32_t c) {
  const auto add = [](SmthVec<V> x, SmthVec<V> y) { return V::Add16(x, y); };
  // x[k]: the vector from column c - 2 + k.
  SmthVec<V> x[5], y[5], z[5];
  V::LoadSteps(a + c - 2, x);
  V::LoadSteps(b + c - 2, y);
  V::LoadSteps(m + c - 2, z);
  return {add(x[0], x[4]),
          add(add(x[1], x[3]), add(y[0], y[4])),
          add(x[2], add(z[0], z[4])),
          add(y[1], y[3]),
          add(y[2], add(z[1], z[3])),
          z[2]};
}

// The weighted groups and centre, in 32 bits.
template <typename V>
SMTH_INLINE SmthSum<V> SmthWeigh(const SmthGroups<V>& g,
                                 const SmthPairVecs<V>& w) {
  const auto half = [&](auto unpack) {
    return V::MaddAdd16(V::MaddAdd16(V::Madd16(unpack(g.q00, g.q01), w.q00_q01),
                                     unpack(g.q02, g.q11), w.q02_q11),
                        unpack(g.q12, g.centre), w.q12_centre);
  };
  return {half(V::Lo16), half(V::Hi16)};
}

// P >> 11 for P = (S >> 14) * G, on 32-bit lanes. small: |S >> 14| fits 16
// bits, as it does for pixels in PIX_MIN .. PIX_MAX, so one multiply-add
// with the gain in the low half of each lane forms P.
template <typename V, bool small>
SMTH_INLINE SmthVec<V> SmthScale(SmthVec<V> sum, SmthVec<V> gain) {
  const SmthVec<V> x = V::template Sra32<14>(sum);
  const SmthVec<V> p = small ? V::Madd16(x, gain) : V::MulGain(x, gain);
  return V::template Sra32<11>(p);
}

// Adds the final unit to the packed values, clamps, and takes the clamped
// source where a window corner is blank; stores the V::kLanes pixels of row
// r from column c at out.
// The unit is the added 2^15 of the scalar ((P << 4) + 32768) >> 15, kept
// exactly. Saturating to 16 bits before it and the clamp keeps the result
// of clamping the 32-bit value.
template <typename V>
SMTH_INLINE void SmthStore(int16_t* out, const int16_t* src, int32_t r,
                           int32_t c, SmthVec<V> packed,
                           const SmthCorners& corners) {
  const SmthVec<V> lo = V::Splat(PIX_MIN), hi = V::Splat(PIX_MAX);
  const auto clamp = [&](SmthVec<V> v) {
    return V::Max16(V::Min16(v, hi), lo);
  };
  SmthVec<V> result = clamp(V::AddSat16(packed, V::Splat(1)));
  if (corners.up != nullptr) {
    // Even in a row with blanks, most vectors have none at a corner.
    const uint32_t lanes = SmthCornerLanes<V>(corners, c);
    if (lanes != 0)
      result =
          V::SelectLanes(lanes, clamp(V::Load(src + r * IMG_SIDE + c)), result);
  }
  V::Store(out, result);
}

// Row sums for rows in the clamp range: 2 KiB of stack.
struct SmthRowSums {
  alignas(64) int16_t a[IMG_SIDE], b[IMG_SIDE];
};

// Runs one(c) for vectors covering columns 2 .. 509. 508 is no multiple of
// the width: the last vector overlaps the one before it and writes some
// pixels twice with the same value.
template <typename V, typename F>
SMTH_INLINE void SmthColumns(F one) {
  constexpr int32_t kLast = IMG_SIDE - 2 - V::kLanes;
  for (int32_t c = 2; c < kLast; c += V::kLanes) one(c);
  one(kLast);
}

// The weights as vectors.
template <typename V>
struct SmthWeightVecs {
  SmthPairVecs<V> whole;
  SmthVec<V> rows[3][2][3], gain;
  explicit SmthWeightVecs(const SmthPairWeights& w)
      : whole(w.whole), gain(V::Set32(w.gain)) {
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 2; ++p)
        for (int t = 0; t < 3; ++t) rows[k][p][t] = V::Set32(w.rows[k][p][t]);
  }
};

// Filters row r (2 .. 509) into out from the row sums a and b, when every
// pixel of its window rows lies in PIX_MIN .. PIX_MAX.
template <typename V>
SMTH_INLINE void SmthRowInRange(int16_t* out, const int16_t* src, int32_t r,
                                const SmthRowSums& t,
                                const SmthWeightVecs<V>& w,
                                const SmthCorners& corners) {
  const int16_t* row = src + r * IMG_SIDE;
  SmthColumns<V>([&](int32_t c) {
    const SmthSum<V> s =
        SmthWeigh<V>(SmthGroupSums<V>(t.a, t.b, row, c), w.whole);
    SmthStore<V>(out + c, src, r, c,
                 V::Pack32(SmthScale<V, true>(s.first, w.gain),
                           SmthScale<V, true>(s.second, w.gain)),
                 corners);
  });
}

// Rows of any value fold one source row j at a time into the sums of the
// output rows it reaches, j - 2 .. j + 2, kept for the four not yet complete
// by row number modulo four (8 KiB). Each vector of output columns keeps
// the sums of its even columns, then those of its odd columns.
struct SmthPending {
  alignas(32) int32_t at[4][IMG_SIDE];
};

// The folds since the run of wide rows began, up to the one that completes
// its first output row; from then on each fold completes one.
constexpr int32_t SMTH_FOLD_STEADY = 4;

// Folds source row j into the pending sums: the three row sums of each
// column, by kernel rows 0, 1 and 2 (rows 4 and 3 weigh the same, as the
// ring's symmetry check holds), go to output rows j +- 2, j +- 1 and j.
// With step < SMTH_FOLD_STEADY the run began step folds ago, and the sums
// of rows before it are neither read nor written; at SMTH_FOLD_STEADY the
// fold completes row j - 2 into out.
template <typename V, int32_t step>
SMTH_INLINE void SmthFoldRow(int16_t* out, const int16_t* src, int32_t j,
                             SmthPending& p, const SmthWeightVecs<V>& w,
                             const SmthCorners& corners) {
  const int16_t* row = src + j * IMG_SIDE;
  // Row j + 2 starts where row j - 2 completes.
  int32_t* const outer = p.at[(j + 2) & 3];
  int32_t* const below = p.at[(j + 1) & 3];
  int32_t* const centre = p.at[j & 3];
  int32_t* const above = p.at[(j - 1) & 3];
  // The last vector ends at column 509 and overlaps the one before it.
  constexpr int32_t kLast = IMG_SIDE - 2 - V::kLanes;
  static_assert(
      (IMG_SIDE - 4 + V::kLanes - 1) / V::kLanes * V::kLanes <= IMG_SIDE,
      "the vectors' sums fit a pending row");
  for (int32_t at = 0; 2 + at < IMG_SIDE - 2; at += V::kLanes) {
    const int32_t c = 2 + at < kLast ? 2 + at : kLast;
    // As 32-bit lanes, the pixels from c - 2, c and c + 2 are the pairs
    // that the windows of the even columns from c take in order, and, one
    // pixel on, those of the odd columns: no shuffle forms them.
    const SmthVec<V> x0 = V::Load(row + c - 2), x1 = V::Load(row + c),
                     x2 = V::Load(row + c + 2);
    // The 32-bit sums of the windows of the even (parity 0) or odd columns,
    // at pending index i.
    const auto part = [&](int32_t parity, int32_t i) SMTH_INLINE_LAMBDA {
      const auto sum = [&](int32_t k) SMTH_INLINE_LAMBDA {
        const SmthVec<V>(&x)[3] = w.rows[k][parity];
        return V::MaddAdd16(V::MaddAdd16(V::Madd16(x0, x[0]), x1, x[1]), x2,
                            x[2]);
      };
      const SmthVec<V> h0 = sum(0);
      SmthVec<V> done = h0;
      if (step >= SMTH_FOLD_STEADY) done = V::Add32(V::Load32(outer + i), h0);
      V::Store32(outer + i, h0);
      const auto add = [&](int32_t* sums, SmthVec<V> h) SMTH_INLINE_LAMBDA {
        V::Store32(sums + i, V::Add32(V::Load32(sums + i), h));
      };
      if (step >= 1) {
        const SmthVec<V> h1 = sum(1);
        add(below, h1);
        if (step >= 3) add(above, h1);
      }
      if (step >= 2) add(centre, sum(2));
      return done;
    };
    const SmthVec<V> even = part(0, at);
    const SmthVec<V> odd = part(1, at + V::kLanes / 2);
    if (step >= SMTH_FOLD_STEADY) {
      SmthStore<V>(out + c, src, j - 2, c,
                   V::PackEvenOdd(SmthScale<V, false>(even, w.gain),
                                  SmthScale<V, false>(odd, w.gain)),
                   corners);
    }
  }
}

// Folds source rows j and j + 1 in one pass, completing rows j - 2 into
// out0 and j - 1 into out1: each pending sum is read and written once for
// the two rows instead of once for each (the fold spent a tenth of its time
// on one of its four read-modify-writes). Leaves the sums as folding row
// j + 1 alone would. corners0 and corners1: as for SmthFoldRow, for the two
// completed rows.
template <typename V>
SMTH_INLINE void SmthFoldTwoRows(int16_t* out0, int16_t* out1,
                                 const int16_t* src, int32_t j, SmthPending& p,
                                 const SmthWeightVecs<V>& w,
                                 const SmthCorners& corners0,
                                 const SmthCorners& corners1) {
  const int16_t* row0 = src + j * IMG_SIDE;
  const int16_t* row1 = row0 + IMG_SIDE;
  // Rows j - 2 and j - 1 share their places with rows j + 2 and j + 3.
  int32_t* const first = p.at[(j + 2) & 3];
  int32_t* const second = p.at[(j + 3) & 3];
  int32_t* const third = p.at[j & 3];
  int32_t* const fourth = p.at[(j + 1) & 3];
  constexpr int32_t kLast = IMG_SIDE - 2 - V::kLanes;
  for (int32_t at = 0; 2 + at < IMG_SIDE - 2; at += V::kLanes) {
    const int32_t c = 2 + at < kLast ? 2 + at : kLast;
    const SmthVec<V> x0 = V::Load(row0 + c - 2), x1 = V::Load(row0 + c),
                     x2 = V::Load(row0 + c + 2);
    const SmthVec<V> y0 = V::Load(row1 + c - 2), y1 = V::Load(row1 + c),
                     y2 = V::Load(row1 + c + 2);
    // The completed sums of the even or odd columns, at pending index i.
    const auto part = [&](int32_t parity, int32_t i,
                          SmthVec<V>& done1) SMTH_INLINE_LAMBDA {
      const auto sum = [&](int32_t k, SmthVec<V> a, SmthVec<V> b,
                           SmthVec<V> d) SMTH_INLINE_LAMBDA {
        const SmthVec<V>(&x)[3] = w.rows[k][parity];
        return V::MaddAdd16(V::MaddAdd16(V::Madd16(a, x[0]), b, x[1]), d, x[2]);
      };
      const SmthVec<V> g0 = sum(0, x0, x1, x2), g1 = sum(1, x0, x1, x2),
                       g2 = sum(2, x0, x1, x2);
      const SmthVec<V> h0 = sum(0, y0, y1, y2), h1 = sum(1, y0, y1, y2),
                       h2 = sum(2, y0, y1, y2);
      const SmthVec<V> done0 = V::Add32(V::Load32(first + i), g0);
      done1 = V::Add32(V::Add32(V::Load32(second + i), g1), h0);
      V::Store32(third + i, V::Add32(V::Load32(third + i), V::Add32(g2, h1)));
      V::Store32(fourth + i, V::Add32(V::Load32(fourth + i), V::Add32(g1, h2)));
      V::Store32(first + i, V::Add32(g0, h1));
      V::Store32(second + i, h0);
      return done0;
    };
    SmthVec<V> even1, odd1;
    const SmthVec<V> even0 = part(0, at, even1);
    const SmthVec<V> odd0 = part(1, at + V::kLanes / 2, odd1);
    SmthStore<V>(out0 + c, src, j - 2, c,
                 V::PackEvenOdd(SmthScale<V, false>(even0, w.gain),
                                SmthScale<V, false>(odd0, w.gain)),
                 corners0);
    SmthStore<V>(out1 + c, src, j - 1, c,
                 V::PackEvenOdd(SmthScale<V, false>(even1, w.gain),
                                SmthScale<V, false>(odd1, w.gain)),
                 corners1);
  }
}

// Starts a run of wide rows at output row r: folds source rows r - 2 ..
// r + 1, so that folding row r + 2 completes row r.
template <typename V>
void SmthStartWide(const int16_t* src, int32_t r, SmthPending& p,
                   const SmthWeightVecs<V>& w) {
  SmthFoldRow<V, 0>(nullptr, src, r - 2, p, w, {});
  SmthFoldRow<V, 1>(nullptr, src, r - 1, p, w, {});
  SmthFoldRow<V, 2>(nullptr, src, r, p, w, {});
  SmthFoldRow<V, 3>(nullptr, src, r + 1, p, w, {});
}

// Rows first .. first + count - 1 (within 2 .. 509) of the filtered frame,
// border columns included, for kind 0 or 1 and level 1 .. 5: row r goes to
// place(r), each pixel written once, and then done(r) is called. From then
// on no source row above r - 1 is read, so done may write row r - 2 over
// the source. place(r) must not overlap the source rows r - 2 .. r + 2; it
// may be asked for row r + 1 before done(r) is called for row r.
template <typename V, typename Place, typename Done>
void SmthRowsInto(Place place, Done done, const int16_t* src, int32_t kind,
                  int32_t level, int32_t first, int32_t count) {
  const SmthWeightVecs<V> w(SmthLoadPairWeights(kind, level));

  // Row r + 2 enters the window at row r; its flags are gathered while the
  // sums of rows r +- 2 read it. A row that turns out wide there is folded
  // into the pending sums instead. Windows reach two rows up and two down
  // from the row in hand, so the flags of eight rows, kept by row number
  // modulo eight, are more than enough.
  uint8_t ring[8];
  SmthBlanks blanks[8] = {};
  const auto flags = [&ring](int32_t r) -> uint8_t& { return ring[r & 7]; };
  const auto blanks_of = [&blanks](int32_t r) -> SmthBlanks& {
    return blanks[r & 7];
  };
  for (int32_t r = first - 2; r < first + 2; ++r)
    flags(r) = SmthRowFlags<V>(src + r * IMG_SIDE, blanks_of(r));
  const auto wide_at = [&](int32_t r) {
    return ((flags(r - 2) | flags(r - 1) | flags(r) | flags(r + 1)) &
            SMTH_ROW_WIDE) != 0;
  };
  // Only rows r - 2 and r + 2 hold window corners.
  const auto corners_at = [&](int32_t r) -> SmthCorners {
    if (((flags(r - 2) | flags(r + 2)) & SMTH_ROW_BLANK) == 0) return {};
    return {&blanks_of(r - 2), &blanks_of(r + 2)};
  };
  // The clamp-range rows' sums and the wide rows' pending sums are never
  // needed at once.
  union {
    SmthRowSums sums;
    SmthPending pending;
  };
  // The row that folding its row + 2 completes; none at first.
  int32_t pending_for = -1;
  const int32_t end = first + count;
  for (int32_t r = first; r < end; ++r) {
    int16_t* const out = place(r);
    const int16_t* row = src + r * IMG_SIDE;
    const int16_t *up = row - 2 * IMG_SIDE, *down = row + 2 * IMG_SIDE;
    memcpy(out, row, 2 * sizeof(int16_t));
    memcpy(out + IMG_SIDE - 2, row + IMG_SIDE - 2, 2 * sizeof(int16_t));
    bool wide = V::kFilterFoldsAll || wide_at(r);
    if (!wide) {
      pending_for = -1;  // the row sums go over the pending sums
      flags(r + 2) = SmthAddRowsFlagged<V>(sums.a, up, down, blanks_of(r + 2));
      wide = flags(r + 2) & SMTH_ROW_WIDE;
      if (!wide) SmthAddRows<V>(sums.b, row - IMG_SIDE, row + IMG_SIDE);
    } else {
      flags(r + 2) = SmthRowFlags<V>(down, blanks_of(r + 2));
    }
    if (wide && r + 1 < end) {
      // Row r + 1 from the same pass: the fold is exact for any pixels, so
      // it may take r + 1 even where that row's window is in range.
      if (pending_for != r) SmthStartWide<V>(src, r, pending, w);
      flags(r + 3) = SmthRowFlags<V>(down + IMG_SIDE, blanks_of(r + 3));
      int16_t* const next = place(r + 1);
      memcpy(next, row + IMG_SIDE, 2 * sizeof(int16_t));
      memcpy(next + IMG_SIDE - 2, row + 2 * IMG_SIDE - 2, 2 * sizeof(int16_t));
      SmthFoldTwoRows<V>(out, next, src, r + 2, pending, w, corners_at(r),
                         corners_at(r + 1));
      done(r);
      done(r + 1);
      pending_for = r + 2;
      ++r;
      continue;
    }
    if (wide) {
      if (pending_for != r) SmthStartWide<V>(src, r, pending, w);
      SmthFoldRow<V, SMTH_FOLD_STEADY>(out, src, r + 2, pending, w,
                                       corners_at(r));
      pending_for = r + 1;
    } else {
      SmthRowInRange<V>(out, src, r, sums, w, corners_at(r));
    }
    done(r);
  }
}

// Rows first .. first + count - 1 of the filtered frame into out, one after
// another, as for SmthRowsInto. out must not overlap src.
template <typename V>
void SmthSharpRows(int16_t* out, const int16_t* src, int32_t kind,
                   int32_t level, int32_t first, int32_t count) {
  SmthRowsInto<V>([=](int32_t r) { return out + (r - first) * IMG_SIDE; },
                  [](int32_t) {}, src, kind, level, first, count);
}

// Rows 2 .. 509 of the filtered frame into the frame itself, for kind 0 or 1
// and level 1 .. 5, in one pass of the row loop.
template <typename V>
void SmthSharpInPlace(int16_t* frame, int32_t kind, int32_t level) {
  SmthThroughRing(frame, [&](auto place, auto done) {
    SmthRowsInto<V>(place, done, frame, kind, level, 2, IMG_SIDE - 4);
  });
}

}  // namespace veldarin
