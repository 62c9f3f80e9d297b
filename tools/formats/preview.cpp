// SPDX-License-Identifier: BSD-3-Clause
#include "formats/preview.h"

#include "veldarin.h"

namespace vtool {

RgbPicture RenderPreview(const int16_t* frame, Window window) {
  RgbPicture p{IMG_SIDE, IMG_SIDE, std::vector<uint8_t>(IMG_PIXELS * 3)};
  for (int i = 0; i < IMG_PIXELS; ++i) {
    uint8_t* px = &p.rgb[3 * i];
    if (frame[i] == IMG_BLANK) {
      px[0] = kBlankRgb[0];
      px[1] = kBlankRgb[1];
      px[2] = kBlankRgb[2];
    } else {
      px[0] = px[1] = px[2] = WindowLevel(frame[i], window);
    }
  }
  return p;
}

}  // namespace vtool
