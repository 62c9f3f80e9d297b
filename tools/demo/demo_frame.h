// SPDX-License-Identifier: BSD-3-Clause
// The built-in synthetic frame of `veldarin demo`.
#pragma once

#include "base/frame.h"

namespace vtool {

// Something for every operation to show: a title (which way is up and
// left), a gradient, hard edges, fine texture and a blank band.
Frame MakeDemoFrame();

}  // namespace vtool
