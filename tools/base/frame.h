// SPDX-License-Identifier: BSD-3-Clause
// The base room: what every other room of the tool may use, and nothing of
// theirs. It holds the tool's one kind of error (tool_error.h) and the
// frame as the tool holds it, with the size rules that every reader of a
// picture applies. It uses the library's public header alone.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "veldarin.h"

namespace vtool {

using Frame = std::vector<int16_t>;  // IMG_PIXELS pixels, row by row

constexpr int64_t kFrameBytes = int64_t{IMG_PIXELS} * 2;

// The largest width and height that --pad takes; the part past column and
// row 511 is checked and dropped.
constexpr int64_t kPadMaxSide = 16384;

// Throws, naming `name`, unless a width x height picture fits the command:
// 512 x 512, or with pad at most kPadMaxSide on each side.
void CheckPictureSize(const std::string& name, int64_t width, int64_t height,
                      bool pad);

}  // namespace vtool
