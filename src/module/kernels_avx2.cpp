// SPDX-License-Identifier: BSD-3-Clause
// The AVX2 table. Only this file is built with the AVX2 flags, so nothing
// outside it can run such an instruction before the processor check allows
// it.
#include "frame/vec_avx2.h"
#include "module/kernels_vec.h"

namespace veldarin {

// Constant-initialised: nothing runs when the library is loaded.
constinit const Kernels kKernels_AVX2 = VecKernels<VecAVX2>("AVX2");

}  // namespace veldarin
