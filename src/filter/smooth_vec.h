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
// PIX_MIN .. PIX_MAX. Rows outside that range are split into h = p >> 3,
// inside it, and l = p & 7: the ring of h takes the weights times 8, and
// the ring of l, all of whose weights are multiples of the corner weight,
// is that weight times one 16-bit sum T(l) of at most 200 * 7. With the
// centre on the whole pixel this is S exactly, which fits 32 bits.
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

// The high and low parts of x + y (of x alone when y is null), each formed
// on the parts of the pixels; returns the flags of y as SmthAddRows does.
template <typename V>
uint8_t SmthSplitRows(int16_t* high, int16_t* low, const int16_t* x,
                      const int16_t* y) {
  const SmthVec<V> mask = V::Splat(SMTH_SPLIT_LOW);
  SmthFlagger<V> f;
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
    const SmthVec<V> p = V::Load(x + c);
    SmthVec<V> h = V::template Sra16<SMTH_SPLIT_SHIFT>(p);
    SmthVec<V> l = V::And(p, mask);
    if (y != nullptr) {
      const SmthVec<V> q = V::Load(y + c);
      f.Add(q);
      h = V::Add16(h, V::template Sra16<SMTH_SPLIT_SHIFT>(q));
      l = V::Add16(l, V::And(q, mask));
    }
    V::Store(high + c, h);
    V::Store(low + c, l);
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

// Adds the final unit, clamps, and with corners takes the clamped source
// where a window corner is blank; stores the V::kLanes pixels of source
// pixel index at out.
// The unit is the added 2^15 of the scalar ((P << 4) + 32768) >> 15, kept
// exactly. Saturating to 16 bits before it and the clamp keeps the result
// of clamping the 32-bit value.
template <typename V, bool corners>
SMTH_INLINE void SmthStore(int16_t* out, const int16_t* src, int32_t index,
                           SmthVec<V> first, SmthVec<V> second) {
  const SmthVec<V> lo = V::Splat(PIX_MIN), hi = V::Splat(PIX_MAX);
  const auto clamp = [&](SmthVec<V> v) {
    return V::Max16(V::Min16(v, hi), lo);
  };
  SmthVec<V> result =
      clamp(V::AddSat16(V::Pack32(first, second), V::Splat(1)));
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

// Row sums, whole or split into high and low parts: 6 KiB of stack.
struct SmthRowSums {
  alignas(32) int16_t a[IMG_SIDE], b[IMG_SIDE];
  alignas(32) int16_t a_high[IMG_SIDE], b_high[IMG_SIDE];
  alignas(32) int16_t m_high[IMG_SIDE], m_low[IMG_SIDE];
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
  SmthPairVecs<V> whole, high;
  SmthVec<V> low_corner, low_q01, low_q02, low_q11, low_q12, gain;
  explicit SmthWeightVecs(const SmthPairWeights& w)
      : whole(w.whole),
        high(w.high),
        low_corner(V::Set32(w.low_corner)),
        low_q01(V::Splat(w.low_q01)),
        low_q02(V::Splat(w.low_q02)),
        low_q11(V::Splat(w.low_q11)),
        low_q12(V::Splat(w.low_q12)),
        gain(V::Set32(w.gain)) {}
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
                          SmthScale<V, true>(s.first, w.gain),
                          SmthScale<V, true>(s.second, w.gain));
  });
}

// Filters row r into out from the split sums, with pixels of any value in
// its window.
template <typename V, bool corners>
void SmthRowSplit(int16_t* out, const int16_t* src, int32_t r,
                  const SmthRowSums& t, const SmthWeightVecs<V>& w) {
  const int16_t* row = src + r * IMG_SIDE;
  SmthColumns<V>([&](int32_t c) {
    const SmthSum<V> s =
        SmthWeigh<V>(SmthGroupSums<V>(t.a_high, t.b_high, t.m_high, c),
                     V::Load(row + c), w.high);
    const SmthGroups<V> l = SmthGroupSums<V>(t.a, t.b, t.m_low, c);
    const SmthVec<V> ring = V::Add16(
        V::Add16(V::Add16(l.q00, V::Mul16(l.q01, w.low_q01)),
                 V::Mul16(l.q02, w.low_q02)),
        V::Add16(V::Mul16(l.q11, w.low_q11), V::Mul16(l.q12, w.low_q12)));
    const SmthVec<V> zero = V::Splat(0);
    const auto low = [&](SmthVec<V> pairs) {
      return V::Madd16(pairs, w.low_corner);
    };
    SmthStore<V, corners>(
        out + c, src, r * IMG_SIDE + c,
        SmthScale<V, false>(V::Add32(s.first, low(V::Lo16(ring, zero))),
                            w.gain),
        SmthScale<V, false>(V::Add32(s.second, low(V::Hi16(ring, zero))),
                            w.gain));
  });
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
  // sums formed again, split.
  uint8_t flags[IMG_SIDE];
  for (int32_t r = first - 2; r < first + 2; ++r)
    flags[r] = SmthRowFlags<V>(src + r * IMG_SIDE);
  SmthRowSums sums;
  for (int32_t r = first; r < first + count; ++r, out += IMG_SIDE) {
    const int16_t* row = src + r * IMG_SIDE;
    const int16_t *up = row - 2 * IMG_SIDE, *down = row + 2 * IMG_SIDE;
    memcpy(out, row, 2 * sizeof(int16_t));
    memcpy(out + IMG_SIDE - 2, row + IMG_SIDE - 2, 2 * sizeof(int16_t));
    bool wide =
        (flags[r - 2] | flags[r - 1] | flags[r] | flags[r + 1]) & SMTH_ROW_WIDE;
    if (!wide) {
      flags[r + 2] = SmthAddRows<V>(sums.a, up, down);
      wide = flags[r + 2] & SMTH_ROW_WIDE;
      if (!wide) SmthAddRows<V>(sums.b, row - IMG_SIDE, row + IMG_SIDE);
    }
    if (wide) {
      flags[r + 2] = SmthSplitRows<V>(sums.a_high, sums.a, up, down);
      SmthSplitRows<V>(sums.b_high, sums.b, row - IMG_SIDE, row + IMG_SIDE);
      SmthSplitRows<V>(sums.m_high, sums.m_low, row, nullptr);
    }
    // Only rows r - 2 and r + 2 hold window corners.
    const bool corners = (flags[r - 2] | flags[r + 2]) & SMTH_ROW_BLANK;
    if (wide && corners)
      SmthRowSplit<V, true>(out, src, r, sums, w);
    else if (wide)
      SmthRowSplit<V, false>(out, src, r, sums, w);
    else if (corners)
      SmthRowInRange<V, true>(out, src, r, sums, w);
    else
      SmthRowInRange<V, false>(out, src, r, sums, w);
  }
}

}  // namespace veldarin
