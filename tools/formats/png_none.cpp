// SPDX-License-Identifier: BSD-3-Clause
// PNG in a build without libpng: the format is known, and every use of it
// fails with an error naming the file.
#include "formats/png.h"

namespace vtool {

extern const FileFormat kPngFormat = {
    {".png", nullptr},
    Holds::kOneFrame,
    kPngUsage,
    [] { return false; },
    PngUnsupported,
    [](const ByteSource& in, bool) -> Frame {
      throw PngUnsupported(in.name());
    },
    [](ByteSink& out, const int16_t*) { throw PngUnsupported(out.name()); },
    nullptr,
    nullptr};

void EncodePngRgb(ByteSink& out, const RgbPicture&) {
  throw PngUnsupported(out.name());
}

}  // namespace vtool
