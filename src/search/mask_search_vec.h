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

// The least and the greatest value of the pixels of both frames that are
// not blank; false where every pixel is blank.
template <class V>
bool ValueRange(const int16_t* frame, const int16_t* mask, int32_t* lo,
                int32_t* hi) {
  using W = typename V::V;
  const W blank = V::Splat(IMG_BLANK);
  const W top = V::Splat(INT16_MAX), bottom = V::Splat(INT16_MIN);
  W least = top, greatest = bottom;
  const int16_t* const both[] = {frame, mask};
  for (const int16_t* f : both)
    for (int32_t i = 0; i < IMG_PIXELS; i += V::kLanes) {
      const W x = V::Load(f + i);
      const W out = V::CmpEq16(x, blank);
      least = V::Min16(least, V::SelectBytes(out, top, x));
      greatest = V::Max16(greatest, V::SelectBytes(out, bottom, x));
    }
  alignas(64) int16_t l[V::kLanes], g[V::kLanes];
  V::Store(l, least);
  V::Store(g, greatest);
  *lo = INT16_MAX;
  *hi = INT16_MIN;
  for (int32_t i = 0; i < V::kLanes; ++i) {
    *lo = l[i] < *lo ? l[i] : *lo;
    *hi = g[i] > *hi ? g[i] : *hi;
  }
  // A frame of blanks alone leaves the sentinels: nothing to compare.
  return *lo <= *hi;
}

// Row r of a frame as bytes above lo, and 0xFF where it is blank.
template <class V>
void RowAsBytes(const int16_t* row, int16_t lo, uint8_t* bytes, uint8_t* out) {
  using W = typename V::V;
  const W blank = V::Splat(IMG_BLANK), least = V::Splat(lo);
  for (int32_t c = 0; c < IMG_SIDE; c += 2 * V::kLanes) {
    const W x = V::Load(row + c), y = V::Load(row + c + V::kLanes);
    V::Store(reinterpret_cast<int16_t*>(bytes + c),
             V::PackBytes(V::Sub16(x, least), V::Sub16(y, least)));
    V::Store(reinterpret_cast<int16_t*>(out + c),
             V::PackMaskBytes(V::CmpEq16(x, blank), V::CmpEq16(y, blank)));
  }
}

template <class V>
ShiftMatch FindShiftBytes(const int16_t* frame, const int16_t* mask,
                          int32_t radius, int16_t lo) {
  using W = typename V::V;
  constexpr int32_t kBytes = 2 * V::kLanes;  // pixels a vector holds
  constexpr int32_t kLanes64 = V::kLanes / 4;
  alignas(64) uint8_t a[IMG_SIDE], a_out[IMG_SIDE];
  alignas(64) uint8_t b[kPad + IMG_SIDE + kPad], b_out[kPad + IMG_SIDE + kPad];
  alignas(64) int64_t sums[kShifts][kLanes64], drops[kShifts][kLanes64];
  memset(b, 0, sizeof b);
  memset(b_out, 0xFF, sizeof b_out);  // the padding: blank
  const W none = V::Splat(0);
  const int32_t shifts = 2 * radius + 1;
  ShiftMatch best;
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    memset(sums, 0, sizeof sums);
    memset(drops, 0, sizeof drops);
    const int32_t r0 = dy > 0 ? dy : 0;
    const int32_t r1 = dy < 0 ? IMG_SIDE + dy : IMG_SIDE;
    for (int32_t r = r0; r < r1; ++r) {
      RowAsBytes<V>(frame + r * IMG_SIDE, lo, a, a_out);
      RowAsBytes<V>(mask + (r - dy) * IMG_SIDE, lo, b + kPad, b_out + kPad);
      for (int32_t i = 0; i < shifts; ++i) {
        // The shifted mask's pixel at column c is mask column c - dx.
        const int32_t at = kPad + radius - i;
        W sum = V::Load32(reinterpret_cast<const int32_t*>(sums[i]));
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
    }
    const int64_t lanes = int64_t{r1 - r0} * IMG_SIDE;
    for (int32_t i = 0; i < shifts; ++i) {
      ShiftMatch m;
      m.dx = i - radius;
      m.dy = dy;
      int64_t dropped = 0;
      for (int32_t l = 0; l < kLanes64; ++l) {
        m.sum += sums[i][l];
        dropped += drops[i][l];
      }
      m.count = lanes - dropped / 255;
      m.overlap = m.count > 0;
      if (BeatsMatch(m, best)) best = m;
    }
  }
  return best;
}

template <class V>
ShiftMatch FindShiftWords(const int16_t* frame, const int16_t* mask,
                          int32_t radius) {
  using W = typename V::V;
  constexpr int32_t kLanes32 = V::kLanes / 2;
  static_assert(IMG_SIDE % V::kLanes == 0, "rows are whole vectors");
  static_assert(IMG_SIDE / V::kLanes * 2 * IMG_SIDE <= 1 << 16,
                "a 32-bit lane sums at most 2^16 terms of 2^15");
  alignas(64) int16_t row[kPad + IMG_SIDE + kPad];
  alignas(64) int32_t sums[kShifts][kLanes32];
  alignas(64) int16_t dropped[kShifts][V::kLanes];
  for (int32_t c = 0; c < kPad; ++c)
    row[c] = row[kPad + IMG_SIDE + c] = IMG_BLANK;
  const W blank = V::Splat(IMG_BLANK);
  const W bias = V::Splat(INT16_MIN);
  const W ones = V::Splat(1);
  const int32_t shifts = 2 * radius + 1;
  ShiftMatch best;
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    memset(sums, 0, sizeof sums);
    memset(dropped, 0, sizeof dropped);
    const int32_t r0 = dy > 0 ? dy : 0;
    const int32_t r1 = dy < 0 ? IMG_SIDE + dy : IMG_SIDE;
    for (int32_t r = r0; r < r1; ++r) {
      const int16_t* a = frame + r * IMG_SIDE;
      memcpy(row + kPad, mask + (r - dy) * IMG_SIDE, IMG_SIDE * sizeof *row);
      for (int32_t i = 0; i < shifts; ++i) {
        // The shifted mask's pixel at column c is mask column c - dx.
        const int16_t* b = row + kPad + radius - i;
        W sum = V::Load32(sums[i]);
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
    }
    const int64_t lanes = int64_t{r1 - r0} * IMG_SIDE;
    for (int32_t i = 0; i < shifts; ++i) {
      ShiftMatch m;
      m.dx = i - radius;
      m.dy = dy;
      m.sum = lanes * 32768;
      m.count = lanes;
      for (int32_t l = 0; l < kLanes32; ++l) m.sum += sums[i][l];
      for (int32_t l = 0; l < V::kLanes; ++l) m.count += dropped[i][l];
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
  int32_t lo = 0, hi = 0;
  if (search_detail::ValueRange<V>(frame, mask, &lo, &hi) && hi - lo <= 255)
    return search_detail::FindShiftBytes<V>(frame, mask, radius,
                                            static_cast<int16_t>(lo));
  return search_detail::FindShiftWords<V>(frame, mask, radius);
}

}  // namespace veldarin
