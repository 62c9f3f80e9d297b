/*
 * Gives the shared translation template a plain function at SSE2 width, arguments passed
 * unchanged.
 */
#include "frame/vec_sse2.h"
#include "geometry/geometry_vec.h"

namespace veldarin {

void ImgMove_SSE2(int16_t* dst, const int16_t* src, int32_t orgX, int32_t orgY,
                  int32_t magX, int32_t magY) {
  MoveFrame<VecSSE2>(dst, src, orgX, orgY, magX, magY);
}

}  // namespace veldarin
