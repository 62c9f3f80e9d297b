// The 5 x 5 filter, sixteen pixels at a time with AVX2.
#include <immintrin.h>

#include "filter/smooth.h"
#include "filter/smooth_rows.h"
#include "frame/vec_avx2.h"

namespace veldarin {

namespace {

// Adds to the shared vector type what the filter needs. The in-lane unpacks
// and the in-lane pack undo each other, so the 32-bit halves need no
// cross-lane shuffle.
struct Avx2 : VecAVX2 {
  using Vec = V;
  static Vec Set32(int32_t x) { return _mm256_set1_epi32(x); }
  static Vec Add16(Vec x, Vec y) { return _mm256_add_epi16(x, y); }
  static Vec AddSat16(Vec x, Vec y) { return _mm256_adds_epi16(x, y); }
  static Vec Mul16(Vec x, Vec y) { return _mm256_mullo_epi16(x, y); }
  static Vec Add32(Vec x, Vec y) { return _mm256_add_epi32(x, y); }
  static Vec And(Vec x, Vec y) { return _mm256_and_si256(x, y); }
  static Vec AndNot(Vec x, Vec y) { return _mm256_andnot_si256(x, y); }
  static Vec Or(Vec x, Vec y) { return _mm256_or_si256(x, y); }
  static bool AnySet(Vec x) { return !_mm256_testz_si256(x, x); }
  static Vec CmpEq16(Vec x, Vec y) { return _mm256_cmpeq_epi16(x, y); }
  static Vec Min16(Vec x, Vec y) { return _mm256_min_epi16(x, y); }
  static Vec Max16(Vec x, Vec y) { return _mm256_max_epi16(x, y); }
  template <int n>
  static Vec Sra16(Vec x) {
    return _mm256_srai_epi16(x, n);
  }
  template <int n>
  static Vec Sra32(Vec x) {
    return _mm256_srai_epi32(x, n);
  }
  template <int n>
  static Vec Shl32(Vec x) {
    return _mm256_slli_epi32(x, n);
  }
  static Vec Madd16(Vec x, Vec y) { return _mm256_madd_epi16(x, y); }
  static Vec Pack32(Vec x, Vec y) { return _mm256_packs_epi32(x, y); }
  static Vec MulGain(Vec x, Vec gain) { return _mm256_mullo_epi32(x, gain); }
};

}  // namespace

void SmthSharp_AVX2(int16_t* dst, const int16_t* src, int32_t kind,
                    int32_t level) {
  SmthSharpRows<Avx2>(dst, src, kind, level);
}

}  // namespace veldarin
