// SPDX-License-Identifier: BSD-3-Clause
// The shift search over vectors of V::kLanes pixels, for each vector table.
//
// Loop order: dy, frame row, dx, column vector, so that one frame row and one
// padded mask row stay in the first-level cache across every dx. The mask
// row is copied between kMaxSearchRadius blank pixels on each side, so the
// inner loop has no edges: a pixel pair that falls off the mask meets a
// blank and drops out like any other blank pair.
//
// Two ways to sum |x - y|, each exact:
// - where the non-blank values of both frames span at most 255 (8-bit
//   pictures, as angiography runs are), the rows are taken as bytes above
//   the least value and summed eight at a time by the sum-of-absolute-
//   differences instruction; a dropped pair has its frame byte replaced by
//   the mask's, so that it adds nothing;
// - otherwise |x - y| (up to 65535) is taken as d - 32768 so that the signed
//   16-bit multiply-add sums pairs of them into 32-bit lanes, and the 32768
//   of every lane is added back once, with the count of lanes; a dropped pair
//   counts as d = 0. Over a frame a 32-bit lane sums at most 128 * 512 such
//   terms, within [-2^31, 2^31), and each 16-bit count lane at most 64 * 512
//   dropped pairs.
//
// No template of the standard library is used here: an instance of one built
// with this file's instruction set could stand in for the plain one.
#pragma once

#include <stdint.h>
#include <string.h>

#include "search/mask_search.h"
#include "veldarin.h"

namespace veldarin {

namespace search_detail {

constexpr int32_t kPad = kMaxSearchRadius;
constexpr int32_t kShifts = 2 * kMaxSearchRadius + 1;

// What the search needs to know of a frame before it starts: the least and
// the greatest value that is not blank (the sentinels INT16_MAX and
// INT16_MIN where every pixel is blank) folded into *lo and *hi, and which
// rows hold a blank.
template <class V>
void ScanFrame(const int16_t* frame, int32_t* lo, int32_t* hi,
               bool* row_has_blank) {
  using W = typename V::V;
  const W blank = V::Splat(IMG_BLANK);
  const W top = V::Splat(INT16_MAX), bottom = V::Splat(INT16_MIN);
  W least = top, greatest = bottom;
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    W any = V::Splat(0);
    for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
      const W x = V::Load(frame + r * IMG_SIDE + c);
      const W out = V::CmpEq16(x, blank);
      least = V::Min16(least, V::SelectBytes(out, top, x));
      greatest = V::Max16(greatest, V::SelectBytes(out, bottom, x));
      any = V::Or(any, out);
    }
    row_has_blank[r] = V::AnySet(any);
  }
  alignas(64) int16_t l[V::kLanes], g[V::kLanes];
  V::Store(l, least);
  V::Store(g, greatest);
  for (int32_t i = 0; i < V::kLanes; ++i) {
    *lo = l[i] < *lo ? l[i] : *lo;
    *hi = g[i] > *hi ? g[i] : *hi;
  }
}

// A row of a frame as bytes above lo, and unless out is null, 0xFF in out
// where it is blank.
template <class V>
void RowAsBytes(const int16_t* row, int16_t lo, uint8_t* bytes, uint8_t* out) {
  using W = typename V::V;
  const W blank = V::Splat(IMG_BLANK), least = V::Splat(lo);
  for (int32_t c = 0; c < IMG_SIDE; c += 2 * V::kLanes) {
    const W x = V::Load(row + c), y = V::Load(row + c + V::kLanes);
    V::Store(reinterpret_cast<int16_t*>(bytes + c),
             V::PackBytes(V::Sub16(x, least), V::Sub16(y, least)));
    if (out != nullptr)
      V::Store(reinterpret_cast<int16_t*>(out + c),
               V::PackMaskBytes(V::CmpEq16(x, blank), V::CmpEq16(y, blank)));
  }
}

// What every way of summing keeps: both frames, which of their rows hold a
// blank, and per shift what its rows without blanks took in from the padding
// (the pad sum and the pad pairs), which Sum and Count take off again. In a
// pair of rows without blanks only the padding drops pairs, |dx| of them at
// one end, so those rows skip the blank masks: the padding's pixels are
// summed like any other and their share, a run of the frame row's own
// prefix sums, is taken off.
struct Frames {
  const int16_t* frame;
  const int16_t* mask;
  const bool* frame_blank;
  const bool* mask_blank;
};

struct PadShares {
  int64_t sum[kShifts];
  int64_t pairs[kShifts];
  void Clear() {
    memset(sum, 0, sizeof sum);
    memset(pairs, 0, sizeof pairs);
  }
  // Shift i of a plain row pair: head[k] and tail[k] are the padding's
  // terms over the row's first and last k columns.
  void Add(int32_t i, const int32_t* head, const int32_t* tail) {
    const int32_t dx = i - kPad;
    sum[i] += dx > 0 ? head[dx] : tail[-dx];
    pairs[i] += dx > 0 ? dx : -dx;
  }
};

// head[k] and tail[k], k = 0 .. kPad: the sums of term(c) over the first and
// the last k columns of a row (only these ever meet the padding).
template <class Term>
void EdgeSums(Term term, int32_t* head, int32_t* tail) {
  head[0] = tail[0] = 0;
  for (int32_t k = 0; k < kPad; ++k) {
    head[k + 1] = head[k] + term(k);
    tail[k + 1] = tail[k] + term(IMG_SIDE - 1 - k);
  }
}

// The 8-bit way: the two rows as bytes, and the sums and drops of each shift
// in 64-bit lanes.
template <class V>
struct ByteSums {
  using W = typename V::V;
  static constexpr int32_t kBytes = 2 * V::kLanes;  // pixels a vector holds
  static constexpr int32_t kLanes64 = V::kLanes / 4;
  Frames f;
  int16_t lo;
  bool plain = false;  // neither row holds a blank
  alignas(64) uint8_t a[IMG_SIDE], a_out[IMG_SIDE];
  alignas(64) uint8_t b[kPad + IMG_SIDE + kPad], b_out[kPad + IMG_SIDE + kPad];
  alignas(64) int64_t sums[kShifts][kLanes64], drops[kShifts][kLanes64];
  int32_t head[kPad + 1], tail[kPad + 1];  // of the frame row's bytes
  PadShares pad;

  ByteSums(const Frames& frames, int16_t least) : f(frames), lo(least) {
    memset(b, 0, sizeof b);
    memset(b_out, 0xFF, sizeof b_out);  // the padding: blank
  }
  void Clear() {
    memset(sums, 0, sizeof sums);
    memset(drops, 0, sizeof drops);
    pad.Clear();
  }
  void Rows(int32_t r, int32_t mask_r) {
    plain = !f.frame_blank[r] && !f.mask_blank[mask_r];
    // A plain pair reads no blank masks.
    RowAsBytes<V>(f.frame + r * IMG_SIDE, lo, a, plain ? nullptr : a_out);
    RowAsBytes<V>(f.mask + mask_r * IMG_SIDE, lo, b + kPad,
                  plain ? nullptr : b_out + kPad);
    if (!plain) return;
    // The padding's bytes are 0: each of its pairs adds the frame's byte.
    EdgeSums([this](int32_t c) { return int32_t{a[c]}; }, head, tail);
  }
  // Shift i, whose mask column for frame column c is c - (i - kPad).
  void Add(int32_t i) {
    const int32_t at = 2 * kPad - i;
    W sum = V::Load32(reinterpret_cast<const int32_t*>(sums[i]));
    if (plain) {
      for (int32_t c = 0; c < IMG_SIDE; c += kBytes)
        sum = V::Add64(
            sum,
            V::SadBytes(V::Load(reinterpret_cast<const int16_t*>(a + c)),
                        V::Load(reinterpret_cast<const int16_t*>(b + at + c))));
      V::Store32(reinterpret_cast<int32_t*>(sums[i]), sum);
      pad.Add(i, head, tail);
      return;
    }
    const W none = V::Splat(0);
    W drop = V::Load32(reinterpret_cast<const int32_t*>(drops[i]));
    for (int32_t c = 0; c < IMG_SIDE; c += kBytes) {
      const W x = V::Load(reinterpret_cast<const int16_t*>(a + c));
      const W y = V::Load(reinterpret_cast<const int16_t*>(b + at + c));
      const W out =
          V::Or(V::Load(reinterpret_cast<const int16_t*>(a_out + c)),
                V::Load(reinterpret_cast<const int16_t*>(b_out + at + c)));
      sum = V::Add64(sum, V::SadBytes(V::SelectBytes(out, y, x), y));
      drop = V::Add64(drop, V::SadBytes(out, none));  // 255 a drop
    }
    V::Store32(reinterpret_cast<int32_t*>(sums[i]), sum);
    V::Store32(reinterpret_cast<int32_t*>(drops[i]), drop);
  }
  // The sum and count of shift i over the rows added so far.
  int64_t Sum(int32_t i, int32_t) const {
    int64_t sum = -pad.sum[i];
    for (int32_t l = 0; l < kLanes64; ++l) sum += sums[i][l];
    return sum;
  }
  int64_t Count(int32_t i, int32_t rows) const {
    int64_t dropped = 0;
    for (int32_t l = 0; l < kLanes64; ++l) dropped += drops[i][l];
    return int64_t{rows} * IMG_SIDE - dropped / 255 - pad.pairs[i];
  }
};

// The 16-bit way: the mask row padded with blanks, and the biased sums and
// the drops of each shift in 32- and 16-bit lanes.
template <class V>
struct WordSums {
  using W = typename V::V;
  static constexpr int32_t kLanes32 = V::kLanes / 2;
  static_assert(IMG_SIDE % V::kLanes == 0, "rows are whole vectors");
  static_assert(IMG_SIDE / V::kLanes * 2 * IMG_SIDE <= 1 << 16,
                "a 32-bit lane sums at most 2^16 terms of 2^15");
  Frames f;
  const int16_t* a = nullptr;
  bool plain = false;  // neither row holds a blank
  alignas(64) int16_t row[kPad + IMG_SIDE + kPad];
  alignas(64) int32_t sums[kShifts][kLanes32];
  alignas(64) int16_t dropped[kShifts][V::kLanes];
  int32_t head[kPad + 1], tail[kPad + 1];  // of |frame pixel - IMG_BLANK|
  PadShares pad;

  explicit WordSums(const Frames& frames) : f(frames) {
    for (int32_t c = 0; c < kPad; ++c)
      row[c] = row[kPad + IMG_SIDE + c] = IMG_BLANK;
  }
  void Clear() {
    memset(sums, 0, sizeof sums);
    memset(dropped, 0, sizeof dropped);
    pad.Clear();
  }
  void Rows(int32_t r, int32_t mask_r) {
    a = f.frame + r * IMG_SIDE;
    memcpy(row + kPad, f.mask + mask_r * IMG_SIDE, IMG_SIDE * sizeof *row);
    plain = !f.frame_blank[r] && !f.mask_blank[mask_r];
    if (!plain) return;
    // The padding is blank: each of its pairs adds |x - IMG_BLANK|.
    EdgeSums(
        [this](int32_t c) {
          const int32_t d = a[c] - IMG_BLANK;
          return d < 0 ? -d : d;
        },
        head, tail);
  }
  void Add(int32_t i) {
    const int16_t* b = row + 2 * kPad - i;
    const W bias = V::Splat(INT16_MIN), ones = V::Splat(1);
    W sum = V::Load32(sums[i]);
    if (plain) {
      for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
        const W x = V::Load(a + c), y = V::Load(b + c);
        const W d = V::Sub16(V::Max16(x, y), V::Min16(x, y));
        sum = V::Add32(sum, V::Madd16(V::Xor(d, bias), ones));
      }
      V::Store32(sums[i], sum);
      pad.Add(i, head, tail);
      return;
    }
    const W blank = V::Splat(IMG_BLANK);
    W drop = V::Load(dropped[i]);
    for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
      const W x = V::Load(a + c), y = V::Load(b + c);
      const W out = V::Or(V::CmpEq16(x, blank), V::CmpEq16(y, blank));
      const W d = V::Sub16(V::Max16(x, y), V::Min16(x, y));
      sum = V::Add32(sum, V::Madd16(V::Xor(V::AndNot(out, d), bias), ones));
      drop = V::Add16(drop, out);  // -1 for each pair that drops out
    }
    V::Store32(sums[i], sum);
    V::Store(dropped[i], drop);
  }
  int64_t Sum(int32_t i, int32_t rows) const {
    int64_t sum = int64_t{rows} * IMG_SIDE * 32768 - pad.sum[i];
    for (int32_t l = 0; l < kLanes32; ++l) sum += sums[i][l];
    return sum;
  }
  int64_t Count(int32_t i, int32_t rows) const {
    int64_t count = int64_t{rows} * IMG_SIDE - pad.pairs[i];
    for (int32_t l = 0; l < V::kLanes; ++l) count += dropped[i][l];
    return count;
  }
};

// Rows between the checks that drop a shift which can no longer win.
constexpr int32_t kBand = 8;

// Every shift, dy = 0 first and then outwards, so that a good match is known
// early. After each band of rows a shift is dropped once its partial sum,
// over its pairs so far and the most the rows left could add, already gives
// a mean above the best complete one: it can neither win nor tie.
template <class Sums>
ShiftMatch Search(int32_t radius, Sums& s) {
  ShiftMatch best;
  int32_t active[kShifts];
  for (int32_t pass = 0; pass < 2 * radius + 1; ++pass) {
    const int32_t dy = pass % 2 == 0 ? pass / 2 : -(pass + 1) / 2;
    const int32_t r0 = dy > 0 ? dy : 0;
    const int32_t r1 = dy < 0 ? IMG_SIDE + dy : IMG_SIDE;
    int32_t live = 0;
    for (int32_t dx = -radius; dx <= radius; ++dx) active[live++] = kPad + dx;
    s.Clear();
    for (int32_t r = r0; r < r1; ++r) {
      s.Rows(r, r - dy);
      for (int32_t k = 0; k < live; ++k) s.Add(active[k]);
      const int32_t done = r - r0 + 1;
      if (!best.overlap || done % kBand != 0 || r + 1 == r1) continue;
      int32_t kept = 0;
      for (int32_t k = 0; k < live; ++k) {
        const int32_t i = active[k], dx = i - kPad;
        const int64_t most =
            s.Count(i, done) +
            int64_t{r1 - r0 - done} * (IMG_SIDE - (dx < 0 ? -dx : dx));
        if (s.Sum(i, done) * best.count <= best.sum * most) active[kept++] = i;
      }
      live = kept;
      if (live == 0) break;  // no shift of this dy can win
    }
    for (int32_t k = 0; k < live; ++k) {
      ShiftMatch m;
      m.dx = active[k] - kPad;
      m.dy = dy;
      m.sum = s.Sum(active[k], r1 - r0);
      m.count = s.Count(active[k], r1 - r0);
      m.overlap = m.count > 0;
      if (BeatsMatch(m, best)) best = m;
    }
  }
  return best;
}

}  // namespace search_detail

template <class V>
ShiftMatch FindShiftVec(const int16_t* frame, const int16_t* mask,
                        int32_t radius) {
  if (radius < 0 || radius > kMaxSearchRadius)
    return FindShift_C(frame, mask, radius);
  using namespace search_detail;
  bool frame_blank[IMG_SIDE], mask_blank[IMG_SIDE];
  int32_t lo = INT16_MAX, hi = INT16_MIN;
  ScanFrame<V>(frame, &lo, &hi, frame_blank);
  ScanFrame<V>(mask, &lo, &hi, mask_blank);
  const Frames frames = {frame, mask, frame_blank, mask_blank};
  // lo > hi: every pixel is blank, and the words find no pair either.
  if (lo <= hi && hi - lo <= 255) {
    ByteSums<V> sums(frames, static_cast<int16_t>(lo));
    return Search(radius, sums);
  }
  WordSums<V> sums(frames);
  return Search(radius, sums);
}

}  // namespace veldarin
