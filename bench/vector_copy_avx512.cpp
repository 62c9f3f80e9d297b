// SPDX-License-Identifier: BSD-3-Clause
// The floor for an operation that writes its frame with vector stores: each
// line of the frame loaded and stored once by aligned 64-byte moves. Every
// such store takes its line for ownership first, which memcpy's string copy
// does not, so this row shows how near memcpy vector code can come.
#include <immintrin.h>
#include <stdint.h>

#include "bench_ops.h"

void VectorCopy(int16_t* dst, const int16_t* src) {
  for (int i = 0; i < IMG_PIXELS; i += 32)
    _mm512_store_si512(dst + i, _mm512_load_si512(src + i));
}
