// SPDX-License-Identifier: BSD-3-Clause
// What `veldarin info` says about a frame.
#pragma once

#include <stdint.h>

#include <string>

#include "veldarin.h"

namespace vtool {

struct FrameStats {
  int32_t min = 0, max = 0;  // over the pixels that are not blank
  int32_t blank = 0;         // pixels equal to IMG_BLANK
  uint32_t crc32 = 0;        // CRC-32 of the pixels' raw bytes
};

// Over a frame, or over the first `pixels` of a picture of another size.
FrameStats ComputeStats(const int16_t* frame, int64_t pixels = IMG_PIXELS);

// "512 x 512, min -3500, max 3500, blank 8192, crc32 89abcdef".
std::string FormatStats(const FrameStats& stats, int columns = IMG_SIDE,
                        int rows = IMG_SIDE);

}  // namespace vtool
