// SPDX-License-Identifier: BSD-3-Clause
// The yardstick for the two-frame operations: read two frames, write one,
// with the least work per vector.
#include <immintrin.h>
#include <stdint.h>

#include "bench_ops.h"

void TwoInOneOut(int16_t* dst, const int16_t* a, const int16_t* b) {
  for (int i = 0; i < IMG_PIXELS; i += 16) {
    const __m256i x =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_avg_epu16(x, y));
  }
}
