// SPDX-License-Identifier: BSD-3-Clause
// The AVX-512 table. Only this file is built with the AVX-512 flags, so
// nothing outside it can run such an instruction before the processor check
// allows it.
#include "frame/vec_avx512.h"
#include "module/kernels_vec.h"

namespace veldarin {

// Constant-initialised: nothing runs when the library is loaded.
constinit const Kernels kKernels_AVX512 = VecKernels<VecAVX512>("AVX512");

}  // namespace veldarin
