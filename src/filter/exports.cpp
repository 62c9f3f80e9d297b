// The exported filter: argument guards, then the kernel this processor runs
// best.
#include "filter/smooth.h"
#include "module/dispatch.h"
#include "veldarin.h"

using namespace veldarin;

extern "C" {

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

}  // extern "C"
