// SPDX-License-Identifier: BSD-3-Clause
// The SSE2 table. Only this file is built with the SSE2 flags, so nothing
// outside it can run such an instruction before the processor check allows
// it.
#include "frame/vec_sse2.h"
#include "module/kernels_vec.h"

namespace veldarin {

// Constant-initialised: nothing runs when the library is loaded.
constinit const Kernels kKernels_SSE2 = VecKernels<VecSSE2>("SSE2");

}  // namespace veldarin
