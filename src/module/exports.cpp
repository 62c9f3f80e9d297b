// SPDX-License-Identifier: BSD-3-Clause
// The six exports and every rule about their arguments: a null frame makes a
// call touch nothing, dst may be any of the sources, and SmthSharp copies for
// the kinds and levels it does not filter. Past these rules the table that
// this processor runs best does the work: on frames that do not overlap, or
// through its entries for one frame in its place.

#include "arith/combine.h"
#include "filter/smooth.h"
#include "geometry/geometry.h"
#include "module/dispatch.h"
#include "veldarin.h"

using namespace veldarin;

namespace {

bool Filters(int32_t kind, int32_t level) {
  return (kind == SMTH_SHARPEN || kind == SMTH_SMOOTH) && level >= 1 &&
         level <= 5;
}

int32_t Combine(int16_t* dst, const int16_t* a, const int16_t* b, CombineOp op,
                int32_t orgX, int32_t orgY, int32_t magX, int32_t magY) {
  if (dst == nullptr || a == nullptr || b == nullptr)
    return AlignClassify(orgX, orgY, magX, magY);
  const Kernels& k = ActiveKernels();
  if (dst == a || dst == b)
    return ImgCombineShared(dst, a, b, op, orgX, orgY, magX, magY,
                            k.combine_rows);
  return k.combine(dst, a, b, op, orgX, orgY, magX, magY);
}

}  // namespace

extern "C" {

VELDARIN_API int32_t VELDARIN_CALL RlRvsl(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    ActiveKernels().mirror_in_place(dst);
  } else {
    ActiveKernels().mirror(dst, src);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL ImgClkw(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    ActiveKernels().rotate_in_place(dst);
  } else {
    ActiveKernels().rotate(dst, src);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL SmthSharp(int16_t* dst, const int16_t* src,
                                             int32_t kind, int32_t level) {
  if (dst == nullptr || src == nullptr) return 0;
  if (!Filters(kind, level)) {
    // Level 0, and any kind or level the filter rejects: the exact copy.
    if (dst != src) ActiveKernels().move(dst, src, 0, 0, 0, 0);
  } else if (dst == src) {
    ActiveKernels().smooth_in_place(dst, kind, level);
  } else {
    SmoothFrame(ActiveKernels(), dst, src, kind, level);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL ImgSub(int16_t* dst, const int16_t* a,
                                          const int16_t* b, int32_t orgX,
                                          int32_t orgY, int32_t magX,
                                          int32_t magY) {
  return Combine(dst, a, b, COMBINE_SUB, orgX, orgY, magX, magY);
}

VELDARIN_API int32_t VELDARIN_CALL ImgAdd(int16_t* dst, const int16_t* a,
                                          const int16_t* b, int32_t orgX,
                                          int32_t orgY, int32_t magX,
                                          int32_t magY) {
  Combine(dst, a, b, COMBINE_AVG, orgX, orgY, magX, magY);
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL ImgMove(int16_t* dst, const int16_t* src,
                                           int32_t /*reserved*/, int32_t orgX,
                                           int32_t orgY, int32_t magX,
                                           int32_t magY) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    MoveInPlace(dst, orgX, orgY, magX, magY);
  } else {
    ActiveKernels().move(dst, src, orgX, orgY, magX, magY);
  }
  return 0;
}

}  // extern "C"
