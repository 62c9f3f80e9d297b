// SPDX-License-Identifier: BSD-3-Clause
// The table of one vector width V (VecSSE2, VecAVX2, VecAVX512), filled by
// field name from the templates of every operation. Included only by the
// file built for V's instruction set, whose unnamed namespace holds V, so
// every instantiation stays in that file.
#pragma once

#include "arith/combine_vec.h"
#include "filter/smooth_vec.h"
#include "geometry/geometry_vec.h"
#include "search/mask_search_vec.h"
#include "module/dispatch.h"

namespace veldarin {

template <class V>
constexpr Kernels VecKernels(const char* name) {
  return {
      .name = name,
      .mirror = MirrorFrame<V>,
      .rotate = RotateFrame<V>,
      .mirror_in_place = MirrorFrameInPlace<V>,
      .rotate_in_place = RotateFrameInPlace<V>,
      .move = MoveFrame<V>,
      .combine = CombineFrame<V>,
      .combine_rows = CombineVec<V>::kRows,
      .smooth = SmthSharpRows<V>,
      .smooth_in_place = SmthSharpInPlace<V>,
      .find_shift = FindShiftVec<V>,
  };
}

}  // namespace veldarin
