/*
 * Gives the shared mirror template a plain function at AVX2 width.
 */
#include "frame/vec_avx2.h"
#include "geometry/geometry_vec.h"

namespace veldarin {

void RlRvsl_AVX2(int16_t* dst, const int16_t* src) {
  MirrorFrame<VecAVX2>(dst, src);
}

}  // namespace veldarin
