// SPDX-License-Identifier: BSD-3-Clause
#include "base/frame.h"

#include "base/tool_error.h"

namespace vtool {

// Lets a picture through when both sides are exactly IMG_SIDE or, with pad, when each lies in 1 ..
// kPadMaxSide; otherwise throws a FileError that quotes the actual size. With pad, 512 x 16384
// passes and 512 x 16385 throws.
void CheckPictureSize(const std::string& name, int64_t width, int64_t height,
                      bool pad) {
  const std::string size =
      "image is " + std::to_string(width) + " x " + std::to_string(height);
  if (!pad && (width != IMG_SIDE || height != IMG_SIDE))
    throw FileError(name, size +
                              ", need 512 x 512 (--pad pads with blank and "
                              "crops)");
  if (width < 1 || height < 1 || width > kPadMaxSide || height > kPadMaxSide)
    throw FileError(name, size + ", larger than --pad takes (" +
                              std::to_string(kPadMaxSide) + " x " +
                              std::to_string(kPadMaxSide) + ")");
}

}  // namespace vtool
