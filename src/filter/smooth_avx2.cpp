// The 5 x 5 filter, sixteen pixels at a time with AVX2.
#include <immintrin.h>

#include "filter/smooth.h"
#include "filter/smooth_rows.h"

namespace veldarin {

namespace {

// The in-lane unpacks and the in-lane pack undo each other, so the 32-bit
// halves need no cross-lane shuffle.
struct Avx2 {
  using Vec = __m256i;
  static constexpr int32_t kLanes = 16;

  static Vec Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(int16_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Vec Set16(int16_t x) { return _mm256_set1_epi16(x); }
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
  static Vec UnpackLo16(Vec x, Vec y) { return _mm256_unpacklo_epi16(x, y); }
  static Vec UnpackHi16(Vec x, Vec y) { return _mm256_unpackhi_epi16(x, y); }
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
