/*
 * Gives the shared mirror template a plain function at SSE2 width.
 */
#include "frame/vec_sse2.h"
#include "geometry/geometry_vec.h"

namespace veldarin {

void RlRvsl_SSE2(int16_t* dst, const int16_t* src) {
  MirrorFrame<VecSSE2>(dst, src);
}

}  // namespace veldarin
