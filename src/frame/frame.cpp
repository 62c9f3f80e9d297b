// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame.h"

namespace veldarin {

void ImgFillBlank(int16_t* frame) {
  for (int32_t i = 0; i < IMG_PIXELS; ++i) frame[i] = IMG_BLANK;
}

void ImgFillBlankRun(int16_t* row, int32_t first, int32_t end) {
  // After both cuts, a run wholly outside the row, such as 600 .. 700, has first >= end and writes
  // nothing.
  if (first < 0) first = 0;
  if (end > IMG_SIDE) end = IMG_SIDE;
  for (int32_t c = first; c < end; ++c) row[c] = IMG_BLANK;
}

}  // namespace veldarin
