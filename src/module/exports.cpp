// The exported entry points: argument guards, then the chosen kernel.
#include "geometry/geometry.h"
#include "veldarin.h"

using namespace veldarin;

extern "C" {

VELDARIN_API int32_t VELDARIN_CALL RlRvsl(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    RlRvslInPlace_C(dst);
  } else {
    RlRvsl_C(dst, src);
  }
  return 0;
}

VELDARIN_API int32_t VELDARIN_CALL ImgClkw(int16_t* dst, const int16_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst == src) {
    ImgClkwInPlace_C(dst);
  } else {
    ImgClkw_C(dst, src);
  }
  return 0;
}

}  // extern "C"
