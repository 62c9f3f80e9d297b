/*
 * Hands the shared frame combiner the AVX2 row routines and has it blank the uncovered rows, so
 * dst needs no earlier fill.
 */
#include "arith/combine_vec.h"
#include "frame/vec_avx2.h"

namespace veldarin {

AlignCase ImgCombine_AVX2(int16_t* dst, const int16_t* a, const int16_t* b,
                          CombineOp op, int32_t orgX, int32_t orgY,
                          int32_t magX, int32_t magY) {
  return ImgCombine(dst, a, b, op, orgX, orgY, magX, magY,
                    CombineVec<VecAVX2>::kRows, /*blank_uncovered=*/true);
}

}  // namespace veldarin
