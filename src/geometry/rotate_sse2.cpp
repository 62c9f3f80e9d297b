/*
 * Gives the shared rotation template a plain function at SSE2 width.
 */
#include "frame/vec_sse2.h"
#include "geometry/geometry_vec.h"

namespace veldarin {

void ImgClkw_SSE2(int16_t* dst, const int16_t* src) {
  RotateFrame<VecSSE2>(dst, src);
}

}  // namespace veldarin
