// SPDX-License-Identifier: BSD-3-Clause
// The scalar table: every operation written straight from its rules, the
// reference that the vector tables must match bit for bit.
#include "arith/combine.h"
#include "filter/smooth.h"
#include "geometry/geometry.h"
#include "module/dispatch.h"
#include "search/mask_search.h"

namespace veldarin {

constinit const Kernels kKernels_C = {
    .name = "C",
    .mirror = Mirror_C,
    .rotate = Rotate_C,
    .mirror_in_place = MirrorInPlace,
    .rotate_in_place = RotateInPlace,
    .move = Move_C,
    .combine = ImgCombine_C,
    .combine_rows = kRowCombine_C,
    .smooth = Smooth_C,
    .smooth_in_place = SmoothInPlace_C,
    .find_shift = FindShift_C,
};

}  // namespace veldarin
