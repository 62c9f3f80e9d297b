// The exported mirror, rotation and translation: argument guards, then the
// kernel this processor runs best.
#include "geometry/geometry.h"
#include "module/dispatch.h"
#include "veldarin.h"

using namespace veldarin;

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
