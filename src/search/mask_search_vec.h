// SPDX-License-Identifier: BSD-3-Clause
// The shift search over vectors of V::kLanes pixels, for each vector table.
//
// Loop order: dy, band of kBand frame rows, group of shifts, row, column
// vector, shift of the group: each frame vector is loaded once for a group
// of dx, and a shift's sums stay in a register over a whole band. The mask
// rows are laid between kMaxSearchRadius padding pixels on each side, so the
// inner loops have no edges.
//
// Two ways to sum |x - y|, each exact:
// - where the non-blank values of both frames span at most 255 (8-bit
//   pictures, as angiography runs are), both frames are taken once as bytes
//   above the least value and summed eight at a time by the sum-of-absolute-
//   differences instruction; in a band with blanks a dropped pair has its
//   frame byte replaced by the mask's, so that it adds nothing;
// - otherwise, in a band without blanks, |x - y| = x + y - 2 min(x, y): the
//   row sums of both frames come from tables made once, and only min(x, y)
//   is summed, pairs of them into 32-bit lanes by the signed multiply-add;
//   in a band with blanks |x - y| (up to 65535) is taken as d - 32768 so that
//   the multiply-add sums it too, and the 32768 of every term is added back
//   once, with the count of terms; a dropped pair counts as d = 0. Over a
//   band a 32-bit lane sums at most 2 * 64 * kBand terms of at most 2^15,
//   and each 16-bit count lane at most 64 * kBand dropped pairs.
//
// No template of the standard library is used here: an instance of one built
// with this file's instruction set could stand in for the plain one.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "search/mask_search.h"
#include "veldarin.h"

namespace veldarin {

// Unnamed within: every function here is built once per instruction set,
// and none may stand in for another's at link time.
namespace search_detail {
namespace {

constexpr int32_t kPad = kMaxSearchRadius;
constexpr int32_t kShifts = 2 * kMaxSearchRadius + 1;
constexpr int32_t kRow = kPad + IMG_SIDE + kPad;  // a padded mask row
constexpr int32_t kEdge = kPad + 1;               // edge sums of 0 .. kPad

// Rows between the checks that drop a shift which can no longer win.
constexpr int32_t kBand = 8;

// Per shift, over the rows summed so far in a pass: the sum of |x - y| and
// the pairs.
struct Tally {
  int64_t sum[kShifts];
  int64_t count[kShifts];
};

// What the search needs to know of a frame before it starts: the least and
// the greatest value that is not blank (the sentinels INT16_MAX and
// INT16_MIN where every pixel is blank) folded into *lo and *hi, and how
// many of the rows above each row hold a blank (blank_rows[0 .. IMG_SIDE]).
template <class V>
void ScanFrame(const int16_t* frame, int32_t* lo, int32_t* hi,
               int32_t* blank_rows) {
  using W = typename V::V;
  const W blank = V::Splat(IMG_BLANK);
  const W top = V::Splat(INT16_MAX), bottom = V::Splat(INT16_MIN);
  W least = top, greatest = bottom;
  blank_rows[0] = 0;
  for (int32_t r = 0; r < IMG_SIDE; ++r) {
    W any = V::Splat(0);
    for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
      const W x = V::Load(frame + r * IMG_SIDE + c);
      const W out = V::CmpEq16(x, blank);
      least = V::Min16(least, V::SelectBytes(out, top, x));
      greatest = V::Max16(greatest, V::SelectBytes(out, bottom, x));
      any = V::Or(any, out);
    }
    blank_rows[r + 1] = blank_rows[r] + (V::AnySet(any) ? 1 : 0);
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

inline int32_t Abs(int32_t x) { return x < 0 ? -x : x; }

// Running sums over the rows of both frames, in the values that a way
// sums: of the whole row, and of the columns that meet a pixel of the other
// frame at dx = k (after) and at dx = -k (before), k = 0 .. radius. At
// dx > 0 the frame's first dx columns and the mask's last dx meet nothing;
// at dx < 0 the frame's last and the mask's first. Entry r sums rows 0 ..
// r - 1. The sums wrap around 32 bits: over a band, at most kBand * 512
// values of 16 bits, the difference of two entries is exact.
struct RowSums {
  uint32_t* frame_rows;  // IMG_SIDE + 1 entries
  uint32_t* mask_rows;
  uint32_t *frame_after, *frame_before, *mask_after, *mask_before;  // by kEdge

  static constexpr size_t kBytes =
      (2 + 4 * size_t{kEdge}) * (IMG_SIDE + 1) * sizeof(uint32_t);
  static_assert(kBand * IMG_SIDE * 65536 <= INT32_MAX,
                "a band's sums and their differences fit 32 bits");
  // Lays the tables out at p, kBytes long.
  void Place(uint8_t* p) {
    frame_rows = reinterpret_cast<uint32_t*>(p);
    mask_rows = frame_rows + IMG_SIDE + 1;
    frame_after = mask_rows + IMG_SIDE + 1;
    frame_before = frame_after + (IMG_SIDE + 1) * kEdge;
    mask_after = frame_before + (IMG_SIDE + 1) * kEdge;
    mask_before = mask_after + (IMG_SIDE + 1) * kEdge;
  }
  // From the row sums frame_sum(r), mask_sum(r) and the values frame(r, c),
  // mask(r, c).
  template <class FS, class MS, class F, class M>
  void Fill(int32_t radius, FS frame_sum, MS mask_sum, F frame, M mask) {
    frame_rows[0] = mask_rows[0] = 0;
    for (int32_t k = 0; k <= radius; ++k)
      frame_after[k] = frame_before[k] = mask_after[k] = mask_before[k] = 0;
    for (int32_t r = 0; r < IMG_SIDE; ++r) {
      const uint32_t fs = static_cast<uint32_t>(frame_sum(r));
      const uint32_t ms = static_cast<uint32_t>(mask_sum(r));
      frame_rows[r + 1] = frame_rows[r] + fs;
      mask_rows[r + 1] = mask_rows[r] + ms;
      const int32_t at = r * kEdge, next = at + kEdge;
      uint32_t fa = fs, fb = fs, ma = ms, mb = ms;
      for (int32_t k = 0;; ++k) {
        frame_after[next + k] = frame_after[at + k] + fa;
        frame_before[next + k] = frame_before[at + k] + fb;
        mask_after[next + k] = mask_after[at + k] + ma;
        mask_before[next + k] = mask_before[at + k] + mb;
        if (k == radius) break;
        fa -= static_cast<uint32_t>(frame(r, k));
        fb -= static_cast<uint32_t>(frame(r, IMG_SIDE - 1 - k));
        ma -= static_cast<uint32_t>(mask(r, IMG_SIDE - 1 - k));
        mb -= static_cast<uint32_t>(mask(r, k));
      }
    }
  }
  // Over rows r .. r + n - 1, n <= kBand: the sum of a table's entry k.
  static int32_t Over(const uint32_t* table, int32_t stride, int32_t r,
                      int32_t n, int32_t k) {
    return static_cast<int32_t>(table[(r + n) * stride + k] -
                                table[r * stride + k]);
  }
  int32_t FrameWhole(int32_t r, int32_t n) const {
    return Over(frame_rows, 1, r, n, 0);
  }
  int32_t FrameOverlap(int32_t r, int32_t n, int32_t dx) const {
    return Over(dx > 0 ? frame_after : frame_before, kEdge, r, n, Abs(dx));
  }
  int32_t MaskOverlap(int32_t mr, int32_t n, int32_t dx) const {
    return Over(dx > 0 ? mask_after : mask_before, kEdge, mr, n, Abs(dx));
  }
};

template <class V>
int64_t Lanes64(typename V::V v) {
  alignas(64) int64_t l[V::kLanes / 4];
  V::Store32(reinterpret_cast<int32_t*>(l), v);
  int64_t s = 0;
  for (int32_t i = 0; i < V::kLanes / 4; ++i) s += l[i];
  return s;
}

template <class V>
int64_t Lanes32(typename V::V v) {
  alignas(64) int32_t l[V::kLanes / 2];
  V::Store32(l, v);
  int64_t s = 0;
  for (int32_t i = 0; i < V::kLanes / 2; ++i) s += l[i];
  return s;
}

template <class V>
int64_t Lanes16(typename V::V v) {
  alignas(64) int16_t l[V::kLanes];
  V::Store(l, v);
  int64_t s = 0;
  for (int32_t i = 0; i < V::kLanes; ++i) s += l[i];
  return s;
}

// Runs f.template operator()<G>(ids) over the active shifts in groups of
// kMost, then of 4, 2 and 1 for the rest.
template <int32_t kMost, class F>
void InGroups(const int32_t* active, int32_t live, F f) {
  int32_t k = 0;
  for (; k + kMost <= live; k += kMost)
    f.template operator()<kMost>(active + k);
  if constexpr (kMost > 4)
    if (k + 4 <= live) {
      f.template operator()<4>(active + k);
      k += 4;
    }
  if (k + 2 <= live) {
    f.template operator()<2>(active + k);
    k += 2;
  }
  if (k < live) f.template operator()<1>(active + k);
}

// The 8-bit way: both frames as bytes once, the mask's rows padded with 0,
// and where the frames hold blanks, 0xFF where a pixel is blank or padding.
template <class V>
struct ByteSums {
  using W = typename V::V;
  static constexpr int32_t kBytes = 2 * V::kLanes;  // pixels a vector holds
  const int32_t* frame_blank;  // running counts of rows with a blank
  const int32_t* mask_blank;
  uint8_t* a;      // IMG_SIDE rows of IMG_SIDE
  uint8_t* b;      // IMG_SIDE rows of kRow
  uint8_t* a_out;  // as a, null where neither frame has a blank
  uint8_t* b_out;  // as b
  RowSums rows;    // of the bytes

  static size_t Bytes(bool blanks) {
    return (blanks ? 2 : 1) * size_t{IMG_SIDE} * (IMG_SIDE + kRow) +
           RowSums::kBytes;
  }
  // Lays both frames out in the memory at p, Bytes(blanks) long.
  void Make(const int16_t* frame, const int16_t* mask, int16_t lo,
            int32_t radius, bool blanks, uint8_t* p) {
    a = p;
    b = a + IMG_SIDE * IMG_SIDE;
    a_out = blanks ? b + IMG_SIDE * kRow : nullptr;
    b_out = blanks ? a_out + IMG_SIDE * IMG_SIDE : nullptr;
    for (int32_t r = 0; r < IMG_SIDE; ++r) {
      uint8_t* br = b + r * kRow;
      memset(br, 0, kPad);
      memset(br + kPad + IMG_SIDE, 0, kPad);
      RowAsBytes<V>(frame + r * IMG_SIDE, lo, a + r * IMG_SIDE,
                    blanks ? a_out + r * IMG_SIDE : nullptr);
      if (!blanks) {
        RowAsBytes<V>(mask + r * IMG_SIDE, lo, br + kPad, nullptr);
        continue;
      }
      uint8_t* bo = b_out + r * kRow;
      memset(bo, 0xFF, kPad);
      memset(bo + kPad + IMG_SIDE, 0xFF, kPad);
      RowAsBytes<V>(mask + r * IMG_SIDE, lo, br + kPad, bo + kPad);
    }
    const uint8_t* fa = a;
    const uint8_t* mb = b + kPad;
    rows.Place((blanks ? b_out : b) + IMG_SIDE * kRow);
    int64_t row_sums[2 * IMG_SIDE];
    const W none = V::Splat(0);
    for (int32_t r = 0; r < IMG_SIDE; ++r) {
      W fs = none, ms = none;
      for (int32_t c = 0; c < IMG_SIDE; c += kBytes) {
        fs = V::Add64(fs, V::SadBytes(At(fa + r * IMG_SIDE + c), none));
        ms = V::Add64(ms, V::SadBytes(At(mb + r * kRow + c), none));
      }
      row_sums[r] = Lanes64<V>(fs);
      row_sums[IMG_SIDE + r] = Lanes64<V>(ms);
    }
    rows.Fill(
        radius, [&](int32_t r) { return row_sums[r]; },
        [&](int32_t r) { return row_sums[IMG_SIDE + r]; },
        [fa](int32_t r, int32_t c) { return int32_t{fa[r * IMG_SIDE + c]}; },
        [mb](int32_t r, int32_t c) { return int32_t{mb[r * kRow + c]}; });
  }

  static W At(const uint8_t* p) {
    return V::Load(reinterpret_cast<const int16_t*>(p));
  }

  // Adds frame rows r .. r + n - 1 against mask rows r - dy .. to each
  // active shift's tally.
  void Band(int32_t r, int32_t n, int32_t dy, const int32_t* active,
            int32_t live, Tally* t) const {
    const int32_t mr = r - dy;
    const bool plain = frame_blank[r + n] == frame_blank[r] &&
                       mask_blank[mr + n] == mask_blank[mr];
    const uint8_t* fa = a + r * IMG_SIDE;
    if (plain) {
      // No blank: only the padding drops pairs, |dx| of them at one end of
      // each row, and each adds the frame's byte, taken off again here.
      InGroups<8>(active, live, [&]<int32_t G>(const int32_t* ids) {
        const uint8_t* fb[G];
        W sum[G];
        for (int32_t g = 0; g < G; ++g) {
          fb[g] = b + mr * kRow + 2 * kPad - ids[g];
          sum[g] = V::Splat(0);
        }
        for (int32_t q = 0; q < n; ++q)
          for (int32_t c = 0; c < IMG_SIDE; c += kBytes) {
            const W x = At(fa + q * IMG_SIDE + c);
            for (int32_t g = 0; g < G; ++g)
              sum[g] =
                  V::Add64(sum[g], V::SadBytes(x, At(fb[g] + q * kRow + c)));
          }
        const int64_t whole = rows.FrameWhole(r, n);
        for (int32_t g = 0; g < G; ++g) {
          const int32_t dx = ids[g] - kPad;
          t->sum[ids[g]] +=
              Lanes64<V>(sum[g]) - (whole - rows.FrameOverlap(r, n, dx));
          t->count[ids[g]] += int64_t{n} * (IMG_SIDE - Abs(dx));
        }
      });
      return;
    }
    const uint8_t* fo = a_out + r * IMG_SIDE;
    InGroups<4>(active, live, [&]<int32_t G>(const int32_t* ids) {
      const uint8_t *fb[G], *fbo[G];
      W sum[G], drop[G];
      for (int32_t g = 0; g < G; ++g) {
        fb[g] = b + mr * kRow + 2 * kPad - ids[g];
        fbo[g] = b_out + mr * kRow + 2 * kPad - ids[g];
        sum[g] = drop[g] = V::Splat(0);
      }
      const W none = V::Splat(0);
      for (int32_t q = 0; q < n; ++q)
        for (int32_t c = 0; c < IMG_SIDE; c += kBytes) {
          const W x = At(fa + q * IMG_SIDE + c);
          const W xo = At(fo + q * IMG_SIDE + c);
          for (int32_t g = 0; g < G; ++g) {
            const W y = At(fb[g] + q * kRow + c);
            const W out = V::Or(xo, At(fbo[g] + q * kRow + c));
            sum[g] =
                V::Add64(sum[g], V::SadBytes(V::SelectBytes(out, y, x), y));
            drop[g] = V::Add64(drop[g], V::SadBytes(out, none));  // 255 a drop
          }
        }
      for (int32_t g = 0; g < G; ++g) {
        t->sum[ids[g]] += Lanes64<V>(sum[g]);
        t->count[ids[g]] += int64_t{n} * IMG_SIDE - Lanes64<V>(drop[g]) / 255;
      }
    });
  }
};

// The 16-bit way: the frame read in place, the band's mask rows copied
// between padding, and the edge and row sums of both frames.
template <class V>
struct WordSums {
  using W = typename V::V;
  static_assert(IMG_SIDE % V::kLanes == 0, "rows are whole vectors");
  static_assert(2 * (IMG_SIDE / V::kLanes) * kBand * 32768 <= INT32_MAX,
                "a 32-bit lane holds a band's terms");
  const int16_t* frame;
  const int16_t* mask;
  const int32_t* frame_blank;
  const int32_t* mask_blank;
  RowSums rows;  // of the values

  static size_t Bytes() { return RowSums::kBytes; }
  void Make(int32_t radius, uint8_t* p) {
    const int16_t* f = frame;
    const int16_t* m = mask;
    rows.Place(p);
    int64_t row_sums[2 * IMG_SIDE];
    const W ones = V::Splat(1);
    for (int32_t r = 0; r < IMG_SIDE; ++r) {
      W fs = V::Splat(0), ms = V::Splat(0);
      for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
        fs = V::MaddAdd16(fs, V::Load(f + r * IMG_SIDE + c), ones);
        ms = V::MaddAdd16(ms, V::Load(m + r * IMG_SIDE + c), ones);
      }
      row_sums[r] = Lanes32<V>(fs);
      row_sums[IMG_SIDE + r] = Lanes32<V>(ms);
    }
    rows.Fill(
        radius, [&](int32_t r) { return row_sums[r]; },
        [&](int32_t r) { return row_sums[IMG_SIDE + r]; },
        [f](int32_t r, int32_t c) { return int32_t{f[r * IMG_SIDE + c]}; },
        [m](int32_t r, int32_t c) { return int32_t{m[r * IMG_SIDE + c]}; });
  }

  void Band(int32_t r, int32_t n, int32_t dy, const int32_t* active,
            int32_t live, Tally* t) const {
    const int32_t mr = r - dy;
    const bool plain = frame_blank[r + n] == frame_blank[r] &&
                       mask_blank[mr + n] == mask_blank[mr];
    // Padded with INT16_MAX where there is no blank, so that min(x, pad)
    // is the frame's x; with blanks, blank.
    alignas(64) int16_t band[kBand][kRow];
    const int16_t pad = plain ? INT16_MAX : IMG_BLANK;
    for (int32_t q = 0; q < n; ++q) {
      for (int32_t c = 0; c < kPad; ++c)
        band[q][c] = band[q][kPad + IMG_SIDE + c] = pad;
      memcpy(band[q] + kPad, mask + (mr + q) * IMG_SIDE,
             IMG_SIDE * sizeof(int16_t));
    }
    const int16_t* fa = frame + r * IMG_SIDE;
    const W ones = V::Splat(1);
    if (plain) {
      // Low sums min(x, y) over all columns with y the padded row: the
      // overlap's min(x, y) and the frame's x off it. Over the overlap the
      // sum of |x - y| = x's sum + y's sum - 2 (low - x off the overlap),
      // that is 2 x's whole sum - x's overlap + y's overlap - 2 low.
      const int64_t whole = 2 * int64_t{rows.FrameWhole(r, n)};
      InGroups<8>(active, live, [&]<int32_t G>(const int32_t* ids) {
        const int16_t* fb[G];
        W low[G];
        for (int32_t g = 0; g < G; ++g) {
          fb[g] = band[0] + 2 * kPad - ids[g];
          low[g] = V::Splat(0);
        }
        for (int32_t q = 0; q < n; ++q)
          for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
            const W x = V::Load(fa + q * IMG_SIDE + c);
            for (int32_t g = 0; g < G; ++g)
              low[g] = V::MaddAdd16(
                  low[g], V::Min16(x, V::Load(fb[g] + q * kRow + c)), ones);
          }
        for (int32_t g = 0; g < G; ++g) {
          const int32_t dx = ids[g] - kPad;
          t->sum[ids[g]] += whole - rows.FrameOverlap(r, n, dx) +
                            rows.MaskOverlap(mr, n, dx) -
                            2 * Lanes32<V>(low[g]);
          t->count[ids[g]] += int64_t{n} * (IMG_SIDE - Abs(dx));
        }
      });
      return;
    }
    InGroups<4>(active, live, [&]<int32_t G>(const int32_t* ids) {
      const int16_t* fb[G];
      W sum[G], drop[G];
      for (int32_t g = 0; g < G; ++g) {
        fb[g] = band[0] + 2 * kPad - ids[g];
        sum[g] = drop[g] = V::Splat(0);
      }
      const W blank = V::Splat(IMG_BLANK), bias = V::Splat(INT16_MIN);
      for (int32_t q = 0; q < n; ++q)
        for (int32_t c = 0; c < IMG_SIDE; c += V::kLanes) {
          const W x = V::Load(fa + q * IMG_SIDE + c);
          const W xo = V::CmpEq16(x, blank);
          for (int32_t g = 0; g < G; ++g) {
            const W y = V::Load(fb[g] + q * kRow + c);
            const W out = V::Or(xo, V::CmpEq16(y, blank));
            const W d = V::Sub16(V::Max16(x, y), V::Min16(x, y));
            sum[g] =
                V::MaddAdd16(sum[g], V::Xor(V::AndNot(out, d), bias), ones);
            drop[g] = V::Add16(drop[g], out);  // -1 for each dropped pair
          }
        }
      for (int32_t g = 0; g < G; ++g) {
        t->sum[ids[g]] += int64_t{n} * IMG_SIDE * 32768 + Lanes32<V>(sum[g]);
        t->count[ids[g]] += int64_t{n} * IMG_SIDE + Lanes16<V>(drop[g]);
      }
    });
  }
};

// Where the rest of a pass can be bounded: over rows without a blank, the
// sum of |x - y| is at least |sum of x - sum of y|, taken here over each
// band's overlap. rest[j * kShifts + i] is that bound over the bands after
// band j for shift i; a band with a blank adds 0 to it.
void BandBounds(const RowSums& t, const int32_t* frame_blank,
                const int32_t* mask_blank, int32_t dy, int32_t radius,
                int64_t* rest) {
  const int32_t r0 = dy > 0 ? dy : 0;
  const int32_t r1 = dy < 0 ? IMG_SIDE + dy : IMG_SIDE;
  const int32_t bands = (r1 - r0 + kBand - 1) / kBand;
  // after[k] and before[k]: dx = k and dx = -k.
  int64_t after[kEdge], before[kEdge];
  for (int32_t k = 0; k <= radius; ++k) after[k] = before[k] = 0;
  for (int32_t j = bands - 1; j >= 0; --j) {
    int64_t* out = rest + j * kShifts;
    for (int32_t k = 0; k <= radius; ++k) {
      out[kPad + k] = after[k];
      out[kPad - k] = before[k];
    }
    const int32_t r = r0 + j * kBand, mr = r - dy;
    const int32_t n = r1 - r < kBand ? r1 - r : kBand;
    if (frame_blank[r + n] != frame_blank[r] ||
        mask_blank[mr + n] != mask_blank[mr])
      continue;
    for (int32_t k = 0; k <= radius; ++k) {
      after[k] += Abs(RowSums::Over(t.frame_after, kEdge, r, n, k) -
                      RowSums::Over(t.mask_after, kEdge, mr, n, k));
      before[k] += Abs(RowSums::Over(t.frame_before, kEdge, r, n, k) -
                       RowSums::Over(t.mask_before, kEdge, mr, n, k));
    }
  }
}

// One dy over the given shifts: after each band of rows a shift is dropped
// once its partial sum and the least the rows left can add, over the most
// pairs its complete sum could have, already give a mean above the best
// complete one: it can neither win nor tie. Best takes the survivors.
template <class Sums>
void Pass(const Sums& s, int32_t dy, int32_t radius, int32_t* active,
          int32_t live, ShiftMatch* best) {
  const int32_t r0 = dy > 0 ? dy : 0;
  const int32_t r1 = dy < 0 ? IMG_SIDE + dy : IMG_SIDE;
  Tally t;
  for (int32_t k = 0; k < live; ++k) t.sum[active[k]] = t.count[active[k]] = 0;
  // Checks only against a best found in an earlier pass.
  const bool checks = best->overlap;
  int64_t rest[(IMG_SIDE + kBand - 1) / kBand * kShifts];
  if (checks) BandBounds(s.rows, s.frame_blank, s.mask_blank, dy, radius, rest);
  for (int32_t r = r0, j = 0; r < r1 && live > 0; r += kBand, ++j) {
    const int32_t n = r1 - r < kBand ? r1 - r : kBand;
    s.Band(r, n, dy, active, live, &t);
    if (!checks || r + n == r1) continue;
    const int64_t* least = rest + j * kShifts;
    int32_t kept = 0;
    for (int32_t k = 0; k < live; ++k) {
      const int32_t i = active[k], dx = i - kPad;
      const int64_t most =
          t.count[i] + int64_t{r1 - r - n} * (IMG_SIDE - Abs(dx));
      if ((t.sum[i] + least[i]) * best->count <= best->sum * most)
        active[kept++] = i;
    }
    live = kept;
  }
  for (int32_t k = 0; k < live; ++k) {
    ShiftMatch m;
    m.dx = active[k] - kPad;
    m.dy = dy;
    m.sum = t.sum[active[k]];
    m.count = t.count[active[k]];
    m.overlap = m.count > 0;
    if (BeatsMatch(m, *best)) *best = m;
  }
}

// No shift first, which on real runs is the best or close to it, so that the
// checks bite from the first band on; then every other shift, dy = 0 first
// and then outwards. Every shift is summed once, and the best as BeatsMatch
// orders them does not depend on the order.
template <class Sums>
ShiftMatch Search(int32_t radius, const Sums& s) {
  ShiftMatch best;
  int32_t active[kShifts];
  active[0] = kPad;
  Pass(s, 0, radius, active, 1, &best);
  for (int32_t pass = 0; pass < 2 * radius + 1; ++pass) {
    const int32_t dy = pass % 2 == 0 ? pass / 2 : -(pass + 1) / 2;
    int32_t live = 0;
    for (int32_t dx = -radius; dx <= radius; ++dx)
      if (dy != 0 || dx != 0) active[live++] = kPad + dx;
    Pass(s, dy, radius, active, live, &best);
  }
  return best;
}

}  // namespace
}  // namespace search_detail

template <class V>
ShiftMatch FindShiftVec(const int16_t* frame, const int16_t* mask,
                        int32_t radius) {
  if (radius < 0 || radius > kMaxSearchRadius)
    return FindShift_C(frame, mask, radius);
  using namespace search_detail;
  int32_t frame_blank[IMG_SIDE + 1], mask_blank[IMG_SIDE + 1];
  int32_t lo = INT16_MAX, hi = INT16_MIN;
  ScanFrame<V>(frame, &lo, &hi, frame_blank);
  ScanFrame<V>(mask, &lo, &hi, mask_blank);
  const bool blanks = frame_blank[IMG_SIDE] != 0 || mask_blank[IMG_SIDE] != 0;
  // lo > hi: every pixel is blank, and the words find no pair either.
  const bool bytes = lo <= hi && hi - lo <= 255;
  const size_t size = bytes ? ByteSums<V>::Bytes(blanks) : WordSums<V>::Bytes();
  // The tables outgrow a thread's stack; without memory, the scalar search.
  // The vectors' rows start on a 64-byte line.
  void* block = malloc(size + 63);
  if (block == nullptr) return FindShift_C(frame, mask, radius);
  uint8_t* memory = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
  ShiftMatch best;
  if (bytes) {
    ByteSums<V> sums;
    sums.frame_blank = frame_blank;
    sums.mask_blank = mask_blank;
    sums.Make(frame, mask, static_cast<int16_t>(lo), radius, blanks, memory);
    best = Search(radius, sums);
  } else {
    WordSums<V> sums;
    sums.frame = frame;
    sums.mask = mask;
    sums.frame_blank = frame_blank;
    sums.mask_blank = mask_blank;
    sums.Make(radius, memory);
    best = Search(radius, sums);
  }
  free(block);
  return best;
}

}  // namespace veldarin
