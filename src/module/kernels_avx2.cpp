// The AVX2 table. Only this file is built with the AVX2 flags, so nothing
// outside it can run such an instruction before the processor check allows
// it; the vector type's unnamed namespace keeps every instantiation here.
#include "arith/combine_vec.h"
#include "filter/smooth_vec.h"
#include "frame/vec_avx2.h"
#include "geometry/geometry_vec.h"
#include "module/dispatch.h"

namespace veldarin {

namespace {

using V = VecAVX2;

// Each destination pixel written once: no blank fill first.
AlignCase Combine_AVX2(int16_t* dst, const int16_t* a, const int16_t* b,
                       CombineOp op, int32_t orgX, int32_t orgY, int32_t magX,
                       int32_t magY) {
  return ImgCombine(dst, a, b, op, orgX, orgY, magX, magY, CombineVec<V>::kRows,
                    /*blank_uncovered=*/true);
}

}  // namespace

const Kernels kKernels_AVX2 = {
    .name = "AVX2",
    .mirror = MirrorFrame<V>,
    .rotate = RotateFrame<V>,
    .move = MoveFrame<V>,
    .combine = Combine_AVX2,
    .combine_rows = CombineVec<V>::kRows,
    .smooth = SmthSharpRows<V>,
};

}  // namespace veldarin
