// SPDX-License-Identifier: BSD-3-Clause
// Runs of pixels with any vector width V (VecSSE2, VecAVX2, VecAVX512). The
// templates take V from the anonymous namespace of one instruction-set file,
// so every instantiation stays inside that file.
#pragma once

#include <stdint.h>

#include "veldarin.h"

namespace veldarin {

// Apply op to a run of n pixels in vector steps; a run that does not end on
// a step ends with one vector that overlaps the last, and a run shorter
// than a vector goes pixel by pixel through op1.
template <class V, class Op, class Op1>
inline void ForRun(int32_t n, Op op, Op1 op1) {
  if (n < V::kLanes) {
    for (int32_t i = 0; i < n; ++i) op1(i);
    return;
  }
  int32_t i = 0;
  for (; i + V::kLanes <= n; i += V::kLanes) op(i);
  if (i < n) op(n - V::kLanes);
}

template <class V>
inline void BlankRun(int16_t* p, int32_t n) {
  const typename V::V blank = V::Splat(IMG_BLANK);
  ForRun<V>(
      n, [&](int32_t i) { V::Store(p + i, blank); },
      [&](int32_t i) { p[i] = IMG_BLANK; });
}

// d and s must not overlap.
template <class V>
inline void CopyRun(int16_t* d, const int16_t* s, int32_t n) {
  ForRun<V>(
      n, [&](int32_t i) { V::Store(d + i, V::Load(s + i)); },
      [&](int32_t i) { d[i] = s[i]; });
}

}  // namespace veldarin

namespace veldarin {

// x[j] becomes column j of the 8 x 8 block whose row k is x[k] (in each
// 128-bit half of a wider vector).
template <class V>
inline void Transpose8(typename V::V x[8]) {
  using T = typename V::V;
  const T t0 = V::Lo16(x[0], x[1]), t1 = V::Hi16(x[0], x[1]);
  const T t2 = V::Lo16(x[2], x[3]), t3 = V::Hi16(x[2], x[3]);
  const T t4 = V::Lo16(x[4], x[5]), t5 = V::Hi16(x[4], x[5]);
  const T t6 = V::Lo16(x[6], x[7]), t7 = V::Hi16(x[6], x[7]);
  const T u0 = V::Lo32(t0, t2), u1 = V::Hi32(t0, t2);
  const T u2 = V::Lo32(t1, t3), u3 = V::Hi32(t1, t3);
  const T u4 = V::Lo32(t4, t6), u5 = V::Hi32(t4, t6);
  const T u6 = V::Lo32(t5, t7), u7 = V::Hi32(t5, t7);
  x[0] = V::Lo64(u0, u4), x[1] = V::Hi64(u0, u4);
  x[2] = V::Lo64(u1, u5), x[3] = V::Hi64(u1, u5);
  x[4] = V::Lo64(u2, u6), x[5] = V::Hi64(u2, u6);
  x[6] = V::Lo64(u3, u7), x[7] = V::Hi64(u3, u7);
}

}  // namespace veldarin
