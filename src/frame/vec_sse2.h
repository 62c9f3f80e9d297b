// SPDX-License-Identifier: BSD-3-Clause
// 128-bit vectors of eight pixels, and every operation the kernels use on
// them. Included only by module/kernels_sse2.cpp;
// the anonymous namespace keeps every use local to its file, so no code
// built with these flags can stand in for code built without them.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

#include "veldarin.h"

namespace veldarin {
namespace {

struct VecSSE2 {
  using V = __m128i;
  static constexpr int32_t kLanes = 8;
  // The filter sums rows in the clamp range in 16-bit lanes.
  static constexpr bool kFilterFoldsAll = false;

  static V Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(int16_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // Eight pixels of row(0): the vector holds one 128-bit part.
  template <class Row>
  static V LoadRows(Row row) {
    return Load(row(0));
  }
  template <class Row>
  static void StoreRows(Row row, V v) {
    Store(row(0), v);
  }
  // out[k] = the vector from p + k, for k < 5.
  static void LoadSteps(const int16_t* p, V out[5]) {
    for (int32_t k = 0; k < 5; ++k) out[k] = Load(p + k);
  }
  // Asks for the line at p in the second-level cache, for a later pass.
  static void Prefetch(const void* p) {
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1);
  }
  static V Splat(int16_t x) { return _mm_set1_epi16(x); }
  static int16_t First(V v) {
    return static_cast<int16_t>(_mm_cvtsi128_si32(v));
  }
  static V Clamp(V v) {
    return _mm_max_epi16(_mm_min_epi16(v, Splat(PIX_MAX)), Splat(PIX_MIN));
  }
  // Saturation keeps the clamp's result: both bounds lie well inside 16 bits.
  static V SubClamped(V a, V b) { return Clamp(_mm_subs_epi16(a, b)); }
  // floor((a + b + 1) / 2): the unsigned rounding average of the values
  // offset by 32768, offset back.
  static V AvgClamped(V a, V b) {
    const V flip = Splat(INT16_MIN);
    const V avg = _mm_avg_epu16(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
    return Clamp(_mm_xor_si128(avg, flip));
  }
  // The eight pixels from p on, in the opposite order.
  static V LoadReversed(const int16_t* p) {
    V v = Load(p);
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  }
  // Interleave the low or high halves of a and b in 16-, 32- or
  // 64-bit units.
  static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }

  // The filter's arithmetic.
  static V Set32(int32_t x) { return _mm_set1_epi32(x); }
  static V Add16(V x, V y) { return _mm_add_epi16(x, y); }
  static V Sub16(V x, V y) { return _mm_sub_epi16(x, y); }
  static V AddSat16(V x, V y) { return _mm_adds_epi16(x, y); }
  static V Mul16(V x, V y) { return _mm_mullo_epi16(x, y); }
  static V Add32(V x, V y) { return _mm_add_epi32(x, y); }
  static V And(V x, V y) { return _mm_and_si128(x, y); }
  static V AndNot(V x, V y) { return _mm_andnot_si128(x, y); }
  static V Or(V x, V y) { return _mm_or_si128(x, y); }
  static V Xor(V x, V y) { return _mm_xor_si128(x, y); }
  // Bytes: the 16-bit values of x, then of y, saturated to 0 .. 255 or (for
  // masks) to -128 .. 127.
  static V PackBytes(V x, V y) { return _mm_packus_epi16(x, y); }
  static V PackMaskBytes(V x, V y) { return _mm_packs_epi16(x, y); }
  // Each byte of yes where mask's is all ones, of no where it is zero.
  static V SelectBytes(V mask, V yes, V no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
  // Sums of |x - y| over each eight bytes, in 64-bit lanes.
  static V SadBytes(V x, V y) { return _mm_sad_epu8(x, y); }
  static V Add64(V x, V y) { return _mm_add_epi64(x, y); }
  static bool AnySet(V x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) != 0xFFFF;
  }
  static V CmpEq16(V x, V y) { return _mm_cmpeq_epi16(x, y); }
  // Bit i set where lane i of x equals that of y.
  static uint32_t EqBits(V x, V y) {
    return static_cast<uint32_t>(_mm_movemask_epi8(
               _mm_packs_epi16(CmpEq16(x, y), _mm_setzero_si128()))) &
           0xFFu;
  }
  // Lane i of yes where bit i of mask is set, of no elsewhere (the mask
  // register's blend of the wider table).
  static V SelectLanes(uint32_t mask, V yes, V no) {
    const V bit =
        _mm_setr_epi16(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80);
    const V chosen = CmpEq16(And(Splat(static_cast<int16_t>(mask)), bit), bit);
    return Or(And(chosen, yes), AndNot(chosen, no));
  }
  static V Min16(V x, V y) { return _mm_min_epi16(x, y); }
  static V Max16(V x, V y) { return _mm_max_epi16(x, y); }
  template <int n>
  static V Sra16(V x) {
    return _mm_srai_epi16(x, n);
  }
  template <int n>
  static V Sra32(V x) {
    return _mm_srai_epi32(x, n);
  }
  static V Madd16(V x, V y) { return _mm_madd_epi16(x, y); }
  // acc + Madd16(x, y).
  static V MaddAdd16(V acc, V x, V y) { return Add32(acc, Madd16(x, y)); }
  static V Pack32(V x, V y) { return _mm_packs_epi32(x, y); }
  // 32-bit lanes in memory, in order.
  static V Load32(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store32(int32_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // The 32-bit values of the even and of the odd pixels of a run, packed to
  // 16 bits with saturation and back in pixel order.
  static V PackEvenOdd(V even, V odd) {
    const V packed = _mm_packs_epi32(even, odd);
    return _mm_unpacklo_epi16(packed, _mm_unpackhi_epi64(packed, packed));
  }
  // x * gain for |x| < 2^17 and gain in the low half of each lane: SSE2 has
  // no 32-bit multiply, so x = 4 * (x >> 2) + (x & 3), both parts 16-bit.
  static V MulGain(V x, V gain) {
    const V high = _mm_madd_epi16(_mm_srai_epi32(x, 2), gain);
    const V low = _mm_madd_epi16(_mm_and_si128(x, _mm_set1_epi32(3)), gain);
    return _mm_add_epi32(_mm_slli_epi32(high, 2), low);
  }
};

}  // namespace
}  // namespace veldarin
