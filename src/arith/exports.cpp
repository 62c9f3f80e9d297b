// The exported subtraction and averaging: argument guards, then the kernel
// this processor runs best.
#include "arith/combine.h"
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

}  // extern "C"
