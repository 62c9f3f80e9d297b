// SPDX-License-Identifier: BSD-3-Clause
#include "run/mask_shift.h"

#include "module/dispatch.h"

namespace vtool {

// Hands the search to the active kernel table, with arguments and result passed through unchanged.
ShiftMatch FindMaskShift(const int16_t* frame, const int16_t* mask,
                         int radius) {
  return veldarin::ActiveKernels().find_shift(frame, mask, radius);
}

}  // namespace vtool
