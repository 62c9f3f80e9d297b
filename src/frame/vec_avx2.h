// SPDX-License-Identifier: BSD-3-Clause
// 256-bit vectors of sixteen pixels, and every operation the kernels use on
// them. Included only by module/kernels_avx2.cpp;
// the anonymous namespace keeps every use local to its file, so no code
// built with these flags can stand in for code built without them.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "veldarin.h"

namespace veldarin {
namespace {

struct VecAVX2 {
  using V = __m256i;
  static constexpr int32_t kLanes = 16;
  // The filter sums rows in the clamp range in 16-bit lanes.
  static constexpr bool kFilterFoldsAll = false;

  static V Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(int16_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // Eight pixels from each of two rows, row(0) in the lower half and row(1)
  // in the upper. The upper row is broadcast and blended in: a load and a
  // blend run on more pipes than the lane insert, which shares the shuffle
  // units with the transposes.
  template <class Row>
  static V LoadRows(Row row) {
    const __m128i lo =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(0)));
    const V hi = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(1))));
    return _mm256_blend_epi32(_mm256_castsi128_si256(lo), hi, 0xF0);
  }
  // The lower eight pixels to row(0), the upper eight to row(1).
  template <class Row>
  static void StoreRows(Row row, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(0)),
                     _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(1)),
                     _mm256_extracti128_si256(v, 1));
  }
  // out[k] = the vector from p + k, for k < 5.
  static void LoadSteps(const int16_t* p, V out[5]) {
    for (int32_t k = 0; k < 5; ++k) out[k] = Load(p + k);
  }
  // Asks for the line at p in the second-level cache, for a later pass.
  static void Prefetch(const void* p) {
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1);
  }
  static V Splat(int16_t x) { return _mm256_set1_epi16(x); }
  static int16_t First(V v) {
    return static_cast<int16_t>(_mm256_cvtsi256_si32(v));
  }
  static V Clamp(V v) {
    return _mm256_max_epi16(_mm256_min_epi16(v, Splat(PIX_MAX)),
                            Splat(PIX_MIN));
  }
  // Saturation keeps the clamp's result: both bounds lie well inside 16 bits.
  static V SubClamped(V a, V b) { return Clamp(_mm256_subs_epi16(a, b)); }
  // floor((a + b + 1) / 2): the unsigned rounding average of the values
  // offset by 32768, offset back.
  static V AvgClamped(V a, V b) {
    const V flip = Splat(INT16_MIN);
    const V avg =
        _mm256_avg_epu16(_mm256_xor_si256(a, flip), _mm256_xor_si256(b, flip));
    return Clamp(_mm256_xor_si256(avg, flip));
  }
  // The sixteen pixels from p on, in the opposite order: the two halves are
  // loaded swapped, so one in-lane shuffle finishes the job (a lane-crossing
  // permute costs more on processors with 128-bit units).
  static V LoadReversed(const int16_t* p) {
    const V in_lane = _mm256_setr_epi8(
        14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
        14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_shuffle_epi8(
        LoadRows([p](int32_t half) { return p + 8 - 8 * half; }), in_lane);
  }
  // Interleave the low or high halves of a and b (within each 128-bit half) in
  // 16-, 32- or 64-bit units.
  static V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }

  // The filter's arithmetic. The in-lane unpacks and the in-lane pack undo
  // each other, so its 32-bit halves need no cross-lane shuffle.
  static V Set32(int32_t x) { return _mm256_set1_epi32(x); }
  static V Add16(V x, V y) { return _mm256_add_epi16(x, y); }
  static V Sub16(V x, V y) { return _mm256_sub_epi16(x, y); }
  static V AddSat16(V x, V y) { return _mm256_adds_epi16(x, y); }
  static V Mul16(V x, V y) { return _mm256_mullo_epi16(x, y); }
  static V Add32(V x, V y) { return _mm256_add_epi32(x, y); }
  static V And(V x, V y) { return _mm256_and_si256(x, y); }
  static V AndNot(V x, V y) { return _mm256_andnot_si256(x, y); }
  static V Or(V x, V y) { return _mm256_or_si256(x, y); }
  static V Xor(V x, V y) { return _mm256_xor_si256(x, y); }
  // Bytes: the 16-bit values of x, then of y, saturated to 0 .. 255 or (for
  // masks) to -128 .. 127. The packs work within each 128-bit half; the
  // permute puts the halves back in order.
  static V PackBytes(V x, V y) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(x, y), 0xD8);
  }
  static V PackMaskBytes(V x, V y) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(x, y), 0xD8);
  }
  // Each byte of yes where mask's is all ones, of no where it is zero.
  static V SelectBytes(V mask, V yes, V no) {
    return _mm256_blendv_epi8(no, yes, mask);
  }
  // Sums of |x - y| over each eight bytes, in 64-bit lanes.
  static V SadBytes(V x, V y) { return _mm256_sad_epu8(x, y); }
  static V Add64(V x, V y) { return _mm256_add_epi64(x, y); }
  static bool AnySet(V x) { return !_mm256_testz_si256(x, x); }
  static V CmpEq16(V x, V y) { return _mm256_cmpeq_epi16(x, y); }
  // Bit i set where lane i of x equals that of y: the pack puts lanes 0 - 7
  // in bytes 0 - 7 and lanes 8 - 15 in bytes 16 - 23.
  static uint32_t EqBits(V x, V y) {
    const uint32_t bytes = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_packs_epi16(CmpEq16(x, y), _mm256_setzero_si256())));
    return (bytes & 0xFFu) | ((bytes >> 8) & 0xFF00u);
  }
  // Lane i of yes where bit i of mask is set, of no elsewhere (the mask
  // register's blend of the wider table).
  static V SelectLanes(uint32_t mask, V yes, V no) {
    const V bit = _mm256_setr_epi16(
        0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,
        0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, INT16_MIN);
    const V chosen =
        CmpEq16(_mm256_and_si256(Splat(static_cast<int16_t>(mask)), bit), bit);
    return _mm256_blendv_epi8(no, yes, chosen);
  }
  static V Min16(V x, V y) { return _mm256_min_epi16(x, y); }
  static V Max16(V x, V y) { return _mm256_max_epi16(x, y); }
  template <int n>
  static V Sra16(V x) {
    return _mm256_srai_epi16(x, n);
  }
  template <int n>
  static V Sra32(V x) {
    return _mm256_srai_epi32(x, n);
  }
  static V Madd16(V x, V y) { return _mm256_madd_epi16(x, y); }
  // acc + Madd16(x, y).
  static V MaddAdd16(V acc, V x, V y) { return Add32(acc, Madd16(x, y)); }
  static V Pack32(V x, V y) { return _mm256_packs_epi32(x, y); }
  // 32-bit lanes in memory, in order.
  static V Load32(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store32(int32_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // The 32-bit values of the even and of the odd pixels of a run, packed to
  // 16 bits with saturation and back in pixel order.
  static V PackEvenOdd(V even, V odd) {
    const V packed = _mm256_packs_epi32(even, odd);
    return _mm256_unpacklo_epi16(packed, _mm256_unpackhi_epi64(packed, packed));
  }
  static V MulGain(V x, V gain) { return _mm256_mullo_epi32(x, gain); }
};

}  // namespace
}  // namespace veldarin
