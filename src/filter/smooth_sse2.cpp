// The 5 x 5 filter, eight pixels at a time with SSE2.
#include <emmintrin.h>

#include "filter/smooth.h"
#include "filter/smooth_rows.h"
#include "frame/vec_sse2.h"

namespace veldarin {

namespace {

// Adds to the shared vector type what the filter needs.
struct Sse2 : VecSSE2 {
  using Vec = V;
  static Vec Set32(int32_t x) { return _mm_set1_epi32(x); }
  static Vec Add16(Vec x, Vec y) { return _mm_add_epi16(x, y); }
  static Vec AddSat16(Vec x, Vec y) { return _mm_adds_epi16(x, y); }
  static Vec Mul16(Vec x, Vec y) { return _mm_mullo_epi16(x, y); }
  static Vec Add32(Vec x, Vec y) { return _mm_add_epi32(x, y); }
  static Vec And(Vec x, Vec y) { return _mm_and_si128(x, y); }
  static Vec AndNot(Vec x, Vec y) { return _mm_andnot_si128(x, y); }
  static Vec Or(Vec x, Vec y) { return _mm_or_si128(x, y); }
  static bool AnySet(Vec x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) != 0xFFFF;
  }
  static Vec CmpEq16(Vec x, Vec y) { return _mm_cmpeq_epi16(x, y); }
  static Vec Min16(Vec x, Vec y) { return _mm_min_epi16(x, y); }
  static Vec Max16(Vec x, Vec y) { return _mm_max_epi16(x, y); }
  template <int n>
  static Vec Sra16(Vec x) {
    return _mm_srai_epi16(x, n);
  }
  template <int n>
  static Vec Sra32(Vec x) {
    return _mm_srai_epi32(x, n);
  }
  template <int n>
  static Vec Shl32(Vec x) {
    return _mm_slli_epi32(x, n);
  }
  static Vec Madd16(Vec x, Vec y) { return _mm_madd_epi16(x, y); }
  static Vec Pack32(Vec x, Vec y) { return _mm_packs_epi32(x, y); }
  // x * gain for |x| < 2^17 and gain in the low half of each lane: SSE2 has
  // no 32-bit multiply, so x = 4 * (x >> 2) + (x & 3), both parts 16-bit.
  static Vec MulGain(Vec x, Vec gain) {
    const Vec high = _mm_madd_epi16(_mm_srai_epi32(x, 2), gain);
    const Vec low = _mm_madd_epi16(_mm_and_si128(x, _mm_set1_epi32(3)), gain);
    return _mm_add_epi32(_mm_slli_epi32(high, 2), low);
  }
};

}  // namespace

void SmthSharp_SSE2(int16_t* dst, const int16_t* src, int32_t kind,
                    int32_t level) {
  SmthSharpRows<Sse2>(dst, src, kind, level);
}

}  // namespace veldarin
