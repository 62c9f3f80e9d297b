// The exported entry points: argument guards, then the chosen kernel.
#include "arith/combine.h"
#include "filter/smooth.h"
#include "geometry/geometry.h"
#include "module/dispatch.h"
#include "veldarin.h"

using namespace veldarin;

namespace {

int32_t Combine(int16_t* dst, const int16_t* a, const int16_t* b, CombineOp op,
                int32_t orgX, int32_t orgY, int32_t magX, int32_t magY) {
  if (dst == nullptr || a == nullptr || b == nullptr)
    return AlignClassify(orgX, orgY, magX, magY);
  // dst given as a source: the reference blanks dst before reading, and so
  // must we; the fast paths write each pixel once and would read half-done
  // rows instead.
  if (dst == a || dst == b)
    return kKernels_C.combine(dst, a, b, op, orgX, orgY, magX, magY);
  return ActiveKernels().combine(dst, a, b, op, orgX, orgY, magX, magY);
}

}  // namespace

extern "C" {

VELDARIN_API int32_t VELDARIN_CALL RlRvsl(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    RlRvslInPlace_C(dst);
  } else {
    ActiveKernels().mirror(dst, src);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL ImgClkw(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    ImgClkwInPlace_C(dst);
  } else {
    ActiveKernels().rotate(dst, src);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL SmthSharp(int16_t* dst, const int16_t* src,
                                             int32_t kind, int32_t level) {
  if (dst == nullptr || src == nullptr) return 0;
  const Kernels& k = dst == src ? kKernels_C : ActiveKernels();
  // Level 0 is a translation by nothing: the exact copy.
  if (level == 0) {
    k.move(dst, src, 0, 0, 0, 0);
  } else if ((kind == SMTH_SHARPEN || kind == SMTH_SMOOTH) && level >= 1 &&
             level <= 5) {
    k.smooth(dst, src, kind, level);
  } else {
    SmthSharp_C(dst, src, kind, level);  // rejects the arguments: a copy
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
  // dst given as src comes out blank, as the reference's first fill leaves it.
  const Kernels& k = dst == src ? kKernels_C : ActiveKernels();
  k.move(dst, src, orgX, orgY, magX, magY);
  return 0;
}

}  // extern "C"
