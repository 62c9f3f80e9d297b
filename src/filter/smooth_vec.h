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
// in 32-bit lanes instead: three column sums per column (the kernel's outer,
// inner and centre column, each three 16 x 16 -> 32 multiply-adds of
// consecutive source rows paired, pairs that two output rows share), then
// five taps across them. Every partial sum is exact in 32 bits for any
// 16-bit pixels.
//
// Instantiate only with an operations type from an unnamed namespace of the
// file built for its instruction set: every function here then has internal
// linkage in that file, so the linker cannot fold one variant's code into
// another's.
#pragma once

#include <stdint.h>
#include <string.h>

#include "filter/smooth_rows.h"

namespace veldarin {

template <typename V>
using SmthVec = typename V::V;

// The per-vector steps must melt into the column loop: a call would pass
// its vectors through memory.
#define SMTH_INLINE __attribute__((always_inline)) inline

// What a row holds that changes how windows over it are filtered.
enum SmthRowFlag : uint8_t {
  SMTH_ROW_WIDE = 1,   // a pixel outside PIX_MIN .. PIX_MAX
  SMTH_ROW_BLANK = 2,  // an IMG_BLANK pixel
};

// Gathers the flags of a row from its pixels, a vector at a time.
template <typename V>
struct SmthFlagger {
  SmthVec<V> wide = V::Splat(0), blanks = V::Splat(0);

  void Add(SmthVec<V> p) {
    // p - PIX_MIN lands in 0 .. 8191, with no bit above 12 set, exactly for
    // pixels in range, even where the 16-bit addition wraps.
    wide = V::Or(wide, V::Add16(p, V::Splat(-PIX_MIN)));
    blanks = V::Or(blanks, V::CmpEq16(p, V::Splat(IMG_BLANK)));
  }
  uint8_t Flags() const {
    const int16_t above = static_cast<int16_t>(~(PIX_MAX - PIX_MIN));
    const bool out = V::AnySet(V::And(wide, V::Splat(above)));
    return (out ? SMTH_ROW_WIDE : 0) | (V::AnySet(blanks) ? SMTH_ROW_BLANK : 0);
  }
};

template <typename V>
uint8_t SmthRowFlags(const int16_t* row) {
  SmthFlagger<V> f;
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) f.Add(V::Load(row + c));
  return f.Flags();
}

// out = x + y, pixel by pixel, wrapping at 16 bits; returns the flags of y
// (a row that the filter reads here for the first time).
template <typename V>
uint8_t SmthAddRows(int16_t* out, const int16_t* x, const int16_t* y) {
  SmthFlagger<V> f;
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
    const SmthVec<V> q = V::Load(y + c);
    f.Add(q);
    V::Store(out + c, V::Add16(V::Load(x + c), q));
  }
  return f.Flags();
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

// The five groups of the V::kLanes windows from column c; a, b: the row
// sums above, m: the centre row. Exact when every value is the sum of
// pixels (or parts) in PIX_MIN .. PIX_MAX.
template <typename V>
struct SmthGroups {
  SmthVec<V> q00, q01, q02, q11, q12;
};

template <typename V>
SMTH_INLINE SmthGroups<V> SmthGroupSums(const int16_t* a, const int16_t* b,
                                        const int16_t* m, int32_t c) {
  const auto add = [](SmthVec<V> x, SmthVec<V> y) { return V::Add16(x, y); };
  const auto at = [c](const int16_t* row, int32_t dc) {
    return V::Load(row + c + dc);
  };
  return {add(at(a, -2), at(a, 2)),
          add(add(at(a, -1), at(a, 1)), add(at(b, -2), at(b, 2))),
          add(at(a, 0), add(at(m, -2), at(m, 2))), add(at(b, -1), at(b, 1)),
          add(at(b, 0), add(at(m, -1), at(m, 1)))};
}

// The weighted groups and centre, in 32 bits.
template <typename V>
SMTH_INLINE SmthSum<V> SmthWeigh(const SmthGroups<V>& g, SmthVec<V> centre,
                                 const SmthPairVecs<V>& w) {
  const auto half = [&](auto unpack) {
    return V::Add32(V::Add32(V::Madd16(unpack(g.q00, g.q01), w.q00_q01),
                             V::Madd16(unpack(g.q02, g.q11), w.q02_q11)),
                    V::Madd16(unpack(g.q12, centre), w.q12_centre));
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

// Adds the final unit to the packed values, clamps, and with corners takes
// the clamped source where a window corner is blank; stores the V::kLanes
// pixels of source pixel index at out.
// The unit is the added 2^15 of the scalar ((P << 4) + 32768) >> 15, kept
// exactly. Saturating to 16 bits before it and the clamp keeps the result
// of clamping the 32-bit value.
template <typename V, bool corners>
SMTH_INLINE void SmthStore(int16_t* out, const int16_t* src, int32_t index,
                           SmthVec<V> packed) {
  const SmthVec<V> lo = V::Splat(PIX_MIN), hi = V::Splat(PIX_MAX);
  const auto clamp = [&](SmthVec<V> v) {
    return V::Max16(V::Min16(v, hi), lo);
  };
  SmthVec<V> result = clamp(V::AddSat16(packed, V::Splat(1)));
  if (corners) {
    const SmthVec<V> blank = V::Splat(IMG_BLANK);
    const int16_t* up = src + index - 2 * IMG_SIDE;
    const int16_t* down = src + index + 2 * IMG_SIDE;
    const SmthVec<V> corner =
        V::Or(V::Or(V::CmpEq16(V::Load(up - 2), blank),
                    V::CmpEq16(V::Load(up + 2), blank)),
              V::Or(V::CmpEq16(V::Load(down - 2), blank),
                    V::CmpEq16(V::Load(down + 2), blank)));
    const SmthVec<V> kept = clamp(V::Load(src + index));
    result = V::Or(V::And(corner, kept), V::AndNot(corner, result));
  }
  V::Store(out, result);
}

// Row sums for rows in the clamp range: 2 KiB of stack.
struct SmthRowSums {
  alignas(32) int16_t a[IMG_SIDE], b[IMG_SIDE];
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
  SmthVec<V> band[2][3][3], gain;
  explicit SmthWeightVecs(const SmthPairWeights& w)
      : whole(w.whole), gain(V::Set32(w.gain)) {
    for (int i = 0; i < 2; ++i)
      for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 3; ++j) band[i][p][j] = V::Set32(w.band[i][p][j]);
  }
};

// Filters row r (2 .. 509) into out from the row sums a and b, when every
// pixel of its window rows lies in PIX_MIN .. PIX_MAX.
template <typename V, bool corners>
void SmthRowInRange(int16_t* out, const int16_t* src, int32_t r,
                    const SmthRowSums& t, const SmthWeightVecs<V>& w) {
  const int16_t* row = src + r * IMG_SIDE;
  SmthColumns<V>([&](int32_t c) {
    const SmthSum<V> s = SmthWeigh<V>(SmthGroupSums<V>(t.a, t.b, row, c),
                                      V::Load(row + c), w.whole);
    SmthStore<V, corners>(out + c, src, r * IMG_SIDE + c,
                          V::Pack32(SmthScale<V, true>(s.first, w.gain),
                                    SmthScale<V, true>(s.second, w.gain)));
  });
}

// Rows of any value go in chunks of output columns, with the column sums of
// a chunk and the two columns on each side: 6.4 KiB of stack for two rows.
constexpr int32_t SMTH_CHUNK = 256;
constexpr int32_t SMTH_CHUNK_SPAN = SMTH_CHUNK + 4;
static_assert(2 + 2 * SMTH_CHUNK >= IMG_SIDE - 2, "two chunks cover a row");

template <int32_t rows>
struct SmthColumnSums {
  // The kernel's outer, inner and centre column of each output row, at
  // columns c0 - 2 .. c0 + SMTH_CHUNK + 1.
  alignas(32) int32_t at[rows][3][SMTH_CHUNK_SPAN];
};

// The column sums of output rows r .. r + rows - 1 (rows 1 or 2) around the
// chunk from column c0, from any 16-bit pixels: source rows r - 2 .. r + 3
// paired, the last row of a lone output row paired with zeros.
template <typename V, int32_t rows>
SMTH_INLINE void SmthSumColumns(SmthColumnSums<rows>& t, const int16_t* src,
                                int32_t r, int32_t c0,
                                const SmthWeightVecs<V>& w) {
  const int16_t* top = src + (r - 2) * IMG_SIDE + c0 - 2;
  for (int32_t i = 0; i < SMTH_CHUNK_SPAN; i += V::kLanes) {
    // The last vector ends with the span and overlaps the one before.
    const int32_t at =
        i + V::kLanes <= SMTH_CHUNK_SPAN ? i : SMTH_CHUNK_SPAN - V::kLanes;
    const auto row = [&](int32_t k) {
      return V::LoadForWiden(top + k * IMG_SIDE + at);
    };
    const SmthVec<V> r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3),
                     r4 = row(4), r5 = rows == 2 ? row(5) : V::Splat(0);
    const auto half = [&](auto unpack, int32_t at_c) {
      const SmthVec<V> pairs[3] = {unpack(r0, r1), unpack(r2, r3),
                                   unpack(r4, r5)};
      for (int32_t k = 0; k < rows; ++k) {
        for (int32_t j = 0; j < 3; ++j) {
          V::Store32(t.at[k][j] + at_c,
                     V::Add32(V::Add32(V::Madd16(pairs[0], w.band[k][0][j]),
                                       V::Madd16(pairs[1], w.band[k][1][j])),
                              V::Madd16(pairs[2], w.band[k][2][j])));
        }
      }
    };
    half(V::Lo16, at);
    half(V::Hi16, at + V::kLanes / 2);
  }
}

// Filters the chunk of output columns c0 .. c0 + SMTH_CHUNK - 1 of row r
// into out (the row's place) from the column sums of one band row.
template <typename V, bool corners>
SMTH_INLINE void SmthChunkWide(int16_t* out, const int16_t* src, int32_t r,
                               int32_t c0,
                               const int32_t (*col)[SMTH_CHUNK_SPAN],
                               const SmthWeightVecs<V>& w) {
  const auto sum = [&](int32_t i) {
    const auto at = [i](const int32_t* sums, int32_t di) {
      return V::Load32(sums + i + di);
    };
    const SmthVec<V> s =
        V::Add32(V::Add32(V::Add32(at(col[0], 0), at(col[0], 4)),
                          V::Add32(at(col[1], 1), at(col[1], 3))),
                 at(col[2], 2));
    return SmthScale<V, false>(s, w.gain);
  };
  for (int32_t i = 0; i < SMTH_CHUNK; i += V::kLanes) {
    const int32_t c = c0 + i;
    SmthStore<V, corners>(out + c, src, r * IMG_SIDE + c,
                          V::PackInOrder(sum(i), sum(i + V::kLanes / 2)));
  }
}

// Filters rows r .. r + rows - 1 into out, one after another, with pixels of
// any value in their windows; corners[k] says whether row r + k has a blank
// window corner.
template <typename V, int32_t rows>
void SmthBandWide(int16_t* out, const int16_t* src, int32_t r,
                  const bool corners[rows], const SmthWeightVecs<V>& w) {
  SmthColumnSums<rows> t;
  // The second chunk ends at column 509 and overlaps the first.
  constexpr int32_t kStarts[] = {2, IMG_SIDE - 2 - SMTH_CHUNK};
  for (int32_t c0 : kStarts) {
    SmthSumColumns<V, rows>(t, src, r, c0, w);
    for (int32_t k = 0; k < rows; ++k) {
      if (corners[k])
        SmthChunkWide<V, true>(out + k * IMG_SIDE, src, r + k, c0, t.at[k], w);
      else
        SmthChunkWide<V, false>(out + k * IMG_SIDE, src, r + k, c0, t.at[k], w);
    }
  }
}

// Rows first .. first + count - 1 (within 2 .. 509) of the filtered frame,
// border columns included, into out one after another, for kind 0 or 1 and
// level 1 .. 5; each pixel written once. out must not overlap src.
template <typename V>
void SmthSharpRows(int16_t* out, const int16_t* src, int32_t kind,
                   int32_t level, int32_t first, int32_t count) {
  const SmthWeightVecs<V> w(SmthLoadPairWeights(kind, level));

  // Row r + 2 enters the window at row r; its flags are gathered while the
  // sums of rows r +- 2 read it. A row that turns out wide there has its
  // column sums formed instead. Windows reach two rows up and three down
  // from the row in hand, so the flags of eight rows, kept by row number
  // modulo eight, are all that is needed.
  uint8_t ring[8];
  const auto flags = [&ring](int32_t r) -> uint8_t& { return ring[r & 7]; };
  for (int32_t r = first - 2; r < first + 2; ++r)
    flags(r) = SmthRowFlags<V>(src + r * IMG_SIDE);
  const auto wide_at = [&](int32_t r) {
    return ((flags(r - 2) | flags(r - 1) | flags(r) | flags(r + 1)) &
            SMTH_ROW_WIDE) != 0;
  };
  // Only rows r - 2 and r + 2 hold window corners.
  const auto corners_at = [&](int32_t r) {
    return ((flags(r - 2) | flags(r + 2)) & SMTH_ROW_BLANK) != 0;
  };
  SmthRowSums sums;
  const int32_t end = first + count;
  for (int32_t r = first; r < end; ++r, out += IMG_SIDE) {
    const int16_t* row = src + r * IMG_SIDE;
    const int16_t *up = row - 2 * IMG_SIDE, *down = row + 2 * IMG_SIDE;
    const auto borders = [&](int32_t k) {
      memcpy(out + k * IMG_SIDE, row + k * IMG_SIDE, 2 * sizeof(int16_t));
      memcpy(out + k * IMG_SIDE + IMG_SIDE - 2,
             row + k * IMG_SIDE + IMG_SIDE - 2, 2 * sizeof(int16_t));
    };
    borders(0);
    bool wide = wide_at(r);
    if (!wide) {
      flags(r + 2) = SmthAddRows<V>(sums.a, up, down);
      wide = flags(r + 2) & SMTH_ROW_WIDE;
      if (!wide) SmthAddRows<V>(sums.b, row - IMG_SIDE, row + IMG_SIDE);
    } else {
      flags(r + 2) = SmthRowFlags<V>(down);
    }
    if (wide) {
      // A wide row takes the next with it when that one is wide too.
      if (r + 1 < end && wide_at(r + 1)) {
        flags(r + 3) = SmthRowFlags<V>(down + IMG_SIDE);
        const bool corners[2] = {corners_at(r), corners_at(r + 1)};
        borders(1);
        SmthBandWide<V, 2>(out, src, r, corners, w);
        ++r, out += IMG_SIDE;
      } else {
        const bool corners[1] = {corners_at(r)};
        SmthBandWide<V, 1>(out, src, r, corners, w);
      }
    } else if (corners_at(r)) {
      SmthRowInRange<V, true>(out, src, r, sums, w);
    } else {
      SmthRowInRange<V, false>(out, src, r, sums, w);
    }
  }
}

}  // namespace veldarin
