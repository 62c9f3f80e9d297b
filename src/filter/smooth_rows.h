// The 5 x 5 filter row by row, written once for any vector width.
//
// The ring is symmetric, so the 24 ring pixels of a window fall into five
// groups of equal weight, each a sum of four or eight pixels:
//   q00 corners (32), q01 the rest of the outer ring's corner cells (64),
//   q02 the outer ring's middles (192), q11 the inner corners (416),
//   q12 the inner middles (832); the centre keeps its own weight.
// With a[c] = src(R - 2, c) + src(R + 2, c) and b[c] = src(R - 1, c) +
// src(R + 1, c) formed once per row, each group is a few 16-bit additions,
// and three 16 x 16 -> 32 multiply-adds of interleaved groups give S.
// A sum of eight pixels fits 16 bits only while every pixel lies in
// PIX_MIN .. PIX_MAX; rows outside that range are split into p >> 12 and
// p & 4095, both inside it, and S = 4096 * S(high) + S(low), exact because
// S itself fits 32 bits.
//
// Instantiate only with an operations type from an unnamed namespace of the
// file built for its instruction set: every function here then has internal
// linkage in that file, so the linker cannot fold one variant's code into
// another's.
#pragma once

#include <stdint.h>

#include "frame/frame.h"

namespace veldarin {

// The five pair weights that the multiply-adds take, and the gain, for a
// valid kind and level; built from the same kernel as the scalar filter.
struct SmthPairWeights {
  int32_t q00_q01, q02_q11, q12_centre;
  int32_t gain;
};
SmthPairWeights SmthLoadPairWeights(int32_t kind, int32_t level);

// Rows 0, 1, 510, 511 and columns 0, 1, 510, 511 of the other rows, copied
// unclamped; the filter writes every other pixel once.
void SmthCopyBorder(int16_t* dst, const int16_t* src);

// The part of a pixel held in the high and the low bits.
constexpr int32_t SMTH_SPLIT_SHIFT = 12;
constexpr int16_t SMTH_SPLIT_LOW = (1 << SMTH_SPLIT_SHIFT) - 1;

template <typename V>
using SmthVec = typename V::Vec;

// True when every pixel of the row lies in PIX_MIN .. PIX_MAX.
template <typename V>
bool SmthRowInRange(const int16_t* row) {
  // p - PIX_MIN lands in 0 .. 8191, with no bit above 12 set, exactly for
  // such pixels, even where the 16-bit addition wraps.
  const SmthVec<V> bias = V::Set16(-PIX_MIN);
  SmthVec<V> any = V::Set16(0);
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes)
    any = V::Or(any, V::Add16(V::Load(row + c), bias));
  return !V::AnySet(V::And(any, V::Set16(static_cast<int16_t>(0xE000))));
}

// out = x + y, pixel by pixel, wrapping at 16 bits.
template <typename V>
void SmthAddRows(int16_t* out, const int16_t* x, const int16_t* y) {
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes)
    V::Store(out + c, V::Add16(V::Load(x + c), V::Load(y + c)));
}

// The high and low parts of x + y (of x alone when y is null), each formed
// on the parts of the pixels.
template <typename V>
void SmthSplitRows(int16_t* high, int16_t* low, const int16_t* x,
                   const int16_t* y) {
  const SmthVec<V> mask = V::Set16(SMTH_SPLIT_LOW);
  for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
    SmthVec<V> h = V::template Sra16<SMTH_SPLIT_SHIFT>(V::Load(x + c));
    SmthVec<V> l = V::And(V::Load(x + c), mask);
    if (y != nullptr) {
      h = V::Add16(h, V::template Sra16<SMTH_SPLIT_SHIFT>(V::Load(y + c)));
      l = V::Add16(l, V::And(V::Load(y + c), mask));
    }
    V::Store(high + c, h);
    V::Store(low + c, l);
  }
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
};

// a, b: the row sums above; m: the centre row. Exact when every value is
// the sum of pixels (or parts) in PIX_MIN .. PIX_MAX.
template <typename V>
SmthSum<V> SmthWindowSum(const int16_t* a, const int16_t* b, const int16_t* m,
                         int32_t c, const SmthPairVecs<V>& w) {
  const auto add = [](SmthVec<V> x, SmthVec<V> y) { return V::Add16(x, y); };
  const auto at = [c](const int16_t* row, int32_t dc) {
    return V::Load(row + c + dc);
  };
  const SmthVec<V> q00 = add(at(a, -2), at(a, 2));
  const SmthVec<V> q01 =
      add(add(at(a, -1), at(a, 1)), add(at(b, -2), at(b, 2)));
  const SmthVec<V> q02 = add(at(a, 0), add(at(m, -2), at(m, 2)));
  const SmthVec<V> q11 = add(at(b, -1), at(b, 1));
  const SmthVec<V> q12 = add(at(b, 0), add(at(m, -1), at(m, 1)));
  const SmthVec<V> centre = at(m, 0);
  const auto half = [&](auto unpack) {
    return V::Add32(V::Add32(V::Madd16(unpack(q00, q01), w.q00_q01),
                             V::Madd16(unpack(q02, q11), w.q02_q11)),
                    V::Madd16(unpack(q12, centre), w.q12_centre));
  };
  return {half(V::UnpackLo16), half(V::UnpackHi16)};
}

// V = ((S >> 14) * G >> 11) + 1 on 32-bit lanes. The final unit is the
// added 2^15 of the scalar form ((P << 4) + 32768) >> 15, kept exactly.
// small: |S >> 14| fits 16 bits, as it does for pixels in PIX_MIN .. PIX_MAX,
// so one multiply-add with the gain in the low half of each lane forms P.
template <typename V, bool small>
SmthVec<V> SmthScale(SmthVec<V> sum, SmthVec<V> gain) {
  const SmthVec<V> x = V::template Sra32<14>(sum);
  const SmthVec<V> p = small ? V::Madd16(x, gain) : V::MulGain(x, gain);
  return V::Add32(V::template Sra32<11>(p), V::Set32(1));
}

// Clamps the filtered values (saturating to 16 bits first keeps the clamp's
// result), takes the clamped source where a window corner is blank, and
// stores the V::kLanes pixels from index.
template <typename V>
void SmthStore(int16_t* dst, const int16_t* src, int32_t index,
               SmthVec<V> first, SmthVec<V> second) {
  const SmthVec<V> lo = V::Set16(PIX_MIN), hi = V::Set16(PIX_MAX);
  const auto clamp = [&](SmthVec<V> v) {
    return V::Max16(V::Min16(v, hi), lo);
  };
  const SmthVec<V> blank = V::Set16(IMG_BLANK);
  const int16_t* up = src + index - 2 * IMG_SIDE;
  const int16_t* down = src + index + 2 * IMG_SIDE;
  const SmthVec<V> corner = V::Or(V::Or(V::CmpEq16(V::Load(up - 2), blank),
                                        V::CmpEq16(V::Load(up + 2), blank)),
                                  V::Or(V::CmpEq16(V::Load(down - 2), blank),
                                        V::CmpEq16(V::Load(down + 2), blank)));
  const SmthVec<V> filtered = clamp(V::Pack32(first, second));
  const SmthVec<V> kept = clamp(V::Load(src + index));
  V::Store(dst + index,
           V::Or(V::And(corner, kept), V::AndNot(corner, filtered)));
}

// The whole filter for kind 0 or 1 and level 1 .. 5, each pixel written once.
template <typename V>
void SmthSharpRows(int16_t* dst, const int16_t* src, int32_t kind,
                   int32_t level) {
  const SmthPairWeights pw = SmthLoadPairWeights(kind, level);
  const SmthPairVecs<V> w = {V::Set32(pw.q00_q01), V::Set32(pw.q02_q11),
                             V::Set32(pw.q12_centre)};
  const SmthVec<V> gain = V::Set32(pw.gain);
  SmthCopyBorder(dst, src);

  // Row sums, whole or split into high and low parts: 6 KiB of stack.
  alignas(32) int16_t a[IMG_SIDE], b[IMG_SIDE];
  alignas(32) int16_t a_high[IMG_SIDE], b_high[IMG_SIDE];
  alignas(32) int16_t m_high[IMG_SIDE], m_low[IMG_SIDE];

  // The last row seen with a pixel outside PIX_MIN .. PIX_MAX.
  int32_t wide = -3;
  for (int32_t r = 0; r < 4; ++r)
    if (!SmthRowInRange<V>(src + r * IMG_SIDE)) wide = r;

  // 508 filtered columns: the last vector overlaps the one before it and
  // writes some pixels twice with the same value.
  constexpr int32_t kLast = IMG_SIDE - 2 - V::kLanes;
  for (int32_t r = 2; r < IMG_SIDE - 2; ++r) {
    const int16_t* row = src + r * IMG_SIDE;
    if (!SmthRowInRange<V>(row + 2 * IMG_SIDE)) wide = r + 2;
    if (wide < r - 2) {
      SmthAddRows<V>(a, row - 2 * IMG_SIDE, row + 2 * IMG_SIDE);
      SmthAddRows<V>(b, row - IMG_SIDE, row + IMG_SIDE);
      for (int32_t c = 2; c < IMG_SIDE - 2; c += V::kLanes) {
        const int32_t at = c < kLast ? c : kLast;
        const SmthSum<V> s = SmthWindowSum<V>(a, b, row, at, w);
        SmthStore<V>(dst, src, r * IMG_SIDE + at,
                     SmthScale<V, true>(s.first, gain),
                     SmthScale<V, true>(s.second, gain));
      }
    } else {
      SmthSplitRows<V>(a_high, a, row - 2 * IMG_SIDE, row + 2 * IMG_SIDE);
      SmthSplitRows<V>(b_high, b, row - IMG_SIDE, row + IMG_SIDE);
      SmthSplitRows<V>(m_high, m_low, row, nullptr);
      for (int32_t c = 2; c < IMG_SIDE - 2; c += V::kLanes) {
        const int32_t at = c < kLast ? c : kLast;
        const SmthSum<V> h = SmthWindowSum<V>(a_high, b_high, m_high, at, w);
        const SmthSum<V> l = SmthWindowSum<V>(a, b, m_low, at, w);
        const auto join = [](SmthVec<V> high, SmthVec<V> low) {
          return V::Add32(V::template Shl32<SMTH_SPLIT_SHIFT>(high), low);
        };
        SmthStore<V>(dst, src, r * IMG_SIDE + at,
                     SmthScale<V, false>(join(h.first, l.first), gain),
                     SmthScale<V, false>(join(h.second, l.second), gain));
      }
    }
  }
}

}  // namespace veldarin
