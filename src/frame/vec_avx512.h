// SPDX-License-Identifier: BSD-3-Clause
// 512-bit vectors of thirty-two pixels (AVX-512 F, BW and VL), and every
// operation the kernels use on them. Included only by
// module/kernels_avx512.cpp; the anonymous namespace keeps every use local
// to its file, so no code built with these flags can stand in for code
// built without them.
#pragma once

// g++ 12's AVX-512 intrinsics fill their unused merge operand from a
// variable initialised with itself, which -W(maybe-)uninitialized reports at
// every use; the warning is about the header, not this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <stddef.h>
#include <stdint.h>

#include "veldarin.h"

namespace veldarin {
namespace {

struct VecAVX512 {
  using V = __m512i;
  static constexpr int32_t kLanes = 32;
  // The filter folds every row in 32-bit lanes: at this width the 16-bit
  // sums' shifted vectors cost more shuffles than the fold's multiply-adds,
  // while 64-bit code keeps the fold's eighteen weight vectors in its 32
  // registers. 32-bit code has eight, and there the 16-bit sums win (63
  // against 94 us under Wine).
  static constexpr bool kFilterFoldsAll = sizeof(void*) == 8;

  static V Load(const int16_t* p) { return _mm512_loadu_si512(p); }
  static void Store(int16_t* p, V v) { _mm512_storeu_si512(p, v); }
  // The lanes of p that mask selects, fill in the others, which are not
  // read and may lie outside the frame.
  static V LoadLanes(const int16_t* p, uint32_t mask, V fill) {
    return _mm512_mask_loadu_epi16(fill, mask, p);
  }
  // The lanes of yes that mask selects, of no elsewhere.
  static V SelectLanes(uint32_t mask, V yes, V no) {
    return _mm512_mask_blend_epi16(mask, no, yes);
  }
  // The first n < 32 lanes of v to p; nothing past them is touched.
  static void StoreFirst(int16_t* p, V v, int32_t n) {
    _mm512_mask_storeu_epi16(p, (1u << n) - 1, v);
  }
  // n pixels from s to d by the string copy, which every processor with
  // these instructions runs in whole cache lines: it takes no line of d
  // into the cache for ownership before writing it, as vector stores do.
  static void CopyPixels(int16_t* d, const int16_t* s, size_t n) {
    size_t bytes = n * sizeof(int16_t);
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bytes) : : "memory");
  }
  // Eight pixels from each of four rows, row(h) in 128-bit part h. Each
  // part past the first is a masked broadcast from memory: one load that
  // merges, where an insert would also take a shuffle.
  template <class Row>
  static V LoadRows(Row row) {
    V v = _mm512_castsi128_si512(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(0))));
    v = _mm512_mask_broadcast_i32x4(
        v, 0x00F0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(1))));
    v = _mm512_mask_broadcast_i32x4(
        v, 0x0F00, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(2))));
    return _mm512_mask_broadcast_i32x4(
        v, 0xF000, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(3))));
  }
  // 128-bit part h to row(h).
  template <class Row>
  static void StoreRows(Row row, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(0)),
                     _mm512_castsi512_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(1)),
                     _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(2)),
                     _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row(3)),
                     _mm512_extracti32x4_epi32(v, 3));
  }
  // out[k] = the vector from p + k, for k < 5. Every unaligned 64-byte
  // load spans two cache lines, so the five come from two loads: the even
  // steps by dword alignment, the odd ones by a two-source word permute.
  static void LoadSteps(const int16_t* p, V out[5]) {
    const V lo = Load(p), hi = Load(p + kLanes);
    const auto from = [](int16_t k) {
      return _mm512_set_epi16(
          k + 31, k + 30, k + 29, k + 28, k + 27, k + 26, k + 25, k + 24,
          k + 23, k + 22, k + 21, k + 20, k + 19, k + 18, k + 17, k + 16,
          k + 15, k + 14, k + 13, k + 12, k + 11, k + 10, k + 9, k + 8, k + 7,
          k + 6, k + 5, k + 4, k + 3, k + 2, k + 1, k);
    };
    out[0] = lo;
    out[1] = _mm512_permutex2var_epi16(lo, from(1), hi);
    out[2] = _mm512_alignr_epi32(hi, lo, 1);
    out[3] = _mm512_permutex2var_epi16(lo, from(3), hi);
    out[4] = _mm512_alignr_epi32(hi, lo, 2);
  }
  // Asks for the line at p in the second-level cache, for a later pass.
  static void Prefetch(const void* p) {
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1);
  }
  static V Splat(int16_t x) { return _mm512_set1_epi16(x); }
  static int16_t First(V v) {
    return static_cast<int16_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(v)));
  }
  static V Clamp(V v) {
    return _mm512_max_epi16(_mm512_min_epi16(v, Splat(PIX_MAX)),
                            Splat(PIX_MIN));
  }
  // Saturation keeps the clamp's result: both bounds lie well inside 16 bits.
  static V SubClamped(V a, V b) { return Clamp(_mm512_subs_epi16(a, b)); }
  // floor((a + b + 1) / 2): the unsigned rounding average of the values
  // offset by 32768, offset back.
  static V AvgClamped(V a, V b) {
    const V flip = Splat(INT16_MIN);
    const V avg =
        _mm512_avg_epu16(_mm512_xor_si512(a, flip), _mm512_xor_si512(b, flip));
    return Clamp(_mm512_xor_si512(avg, flip));
  }
  // The thirty-two pixels from p on, in the opposite order: one
  // lane-crossing word permute.
  static V LoadReversed(const int16_t* p) {
    const V reversed = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                        22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm512_permutexvar_epi16(reversed, Load(p));
  }
  // Interleave the low or high halves of a and b (within each 128-bit part)
  // in 16-, 32- or 64-bit units.
  static V Lo16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }

  // x[g] becomes the vector of part h of every x[h]: part g of x[h] swaps
  // with part h of x[g].
  static void TransposeParts(V x[4]) {
    const V t0 = _mm512_shuffle_i64x2(x[0], x[1], _MM_SHUFFLE(1, 0, 1, 0));
    const V t1 = _mm512_shuffle_i64x2(x[0], x[1], _MM_SHUFFLE(3, 2, 3, 2));
    const V t2 = _mm512_shuffle_i64x2(x[2], x[3], _MM_SHUFFLE(1, 0, 1, 0));
    const V t3 = _mm512_shuffle_i64x2(x[2], x[3], _MM_SHUFFLE(3, 2, 3, 2));
    x[0] = _mm512_shuffle_i64x2(t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
    x[1] = _mm512_shuffle_i64x2(t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
    x[2] = _mm512_shuffle_i64x2(t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
    x[3] = _mm512_shuffle_i64x2(t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
  }

  // The filter's arithmetic. The in-lane unpacks and the in-lane pack undo
  // each other, so its 32-bit halves need no cross-lane shuffle.
  static V Set32(int32_t x) { return _mm512_set1_epi32(x); }
  static V Add16(V x, V y) { return _mm512_add_epi16(x, y); }
  static V AddSat16(V x, V y) { return _mm512_adds_epi16(x, y); }
  static V Mul16(V x, V y) { return _mm512_mullo_epi16(x, y); }
  static V Add32(V x, V y) { return _mm512_add_epi32(x, y); }
  static V And(V x, V y) { return _mm512_and_si512(x, y); }
  static V AndNot(V x, V y) { return _mm512_andnot_si512(x, y); }
  static V Or(V x, V y) { return _mm512_or_si512(x, y); }
  static V Xor(V x, V y) { return _mm512_xor_si512(x, y); }
  static V Sub16(V x, V y) { return _mm512_sub_epi16(x, y); }
  // Bytes: the 16-bit values of x, then of y, saturated to 0 .. 255 or (for
  // masks) to -128 .. 127. The packs work within each 128-bit part; the
  // permute puts the parts back in order.
  static V PackBytes(V x, V y) { return InOrder(_mm512_packus_epi16(x, y)); }
  static V PackMaskBytes(V x, V y) { return InOrder(_mm512_packs_epi16(x, y)); }
  // Each byte of yes where mask's is all ones, of no where it is zero.
  static V SelectBytes(V mask, V yes, V no) {
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(mask), no, yes);
  }
  // Sums of |x - y| over each eight bytes, in 64-bit lanes.
  static V SadBytes(V x, V y) { return _mm512_sad_epu8(x, y); }
  static V Add64(V x, V y) { return _mm512_add_epi64(x, y); }
  static bool AnySet(V x) { return _mm512_test_epi64_mask(x, x) != 0; }
  static V CmpEq16(V x, V y) {
    return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(x, y));
  }
  // Bit i set where lane i of x equals that of y.
  static uint32_t EqBits(V x, V y) { return _mm512_cmpeq_epi16_mask(x, y); }
  static V Min16(V x, V y) { return _mm512_min_epi16(x, y); }
  static V Max16(V x, V y) { return _mm512_max_epi16(x, y); }
  template <int n>
  static V Sra16(V x) {
    return _mm512_srai_epi16(x, n);
  }
  template <int n>
  static V Sra32(V x) {
    return _mm512_srai_epi32(x, n);
  }
  static V Madd16(V x, V y) { return _mm512_madd_epi16(x, y); }
  // acc + Madd16(x, y) in one VNNI instruction; both wrap modulo 2^32 the
  // same way.
  static V MaddAdd16(V acc, V x, V y) { return _mm512_dpwssd_epi32(acc, x, y); }
  static V Pack32(V x, V y) { return _mm512_packs_epi32(x, y); }
  // 32-bit lanes in memory, in order.
  static V Load32(const int32_t* p) { return _mm512_loadu_si512(p); }
  static void Store32(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
  // The 32-bit values of the even and of the odd pixels of a run, packed to
  // 16 bits with saturation and back in pixel order.
  static V PackEvenOdd(V even, V odd) {
    const V packed = _mm512_packs_epi32(even, odd);
    return _mm512_unpacklo_epi16(packed, _mm512_unpackhi_epi64(packed, packed));
  }
  static V MulGain(V x, V gain) { return _mm512_mullo_epi32(x, gain); }

 private:
  // The 64-bit units of an in-part pack of x and y, x's first.
  static V InOrder(V packed) {
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                    packed);
  }
};

}  // namespace
}  // namespace veldarin
