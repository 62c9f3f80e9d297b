// The PNG entry points of a build without libpng.
#include "formats/png.h"

namespace vtool {

bool PngSupported() { return false; }

Frame DecodePngGray(const ByteSource& in, bool) {
  throw PngUnsupported(in.name());
}

void EncodePngGray16(ByteSink& out, const int16_t*) {
  throw PngUnsupported(out.name());
}

void EncodePngRgb(ByteSink& out, const RgbPicture&) {
  throw PngUnsupported(out.name());
}

}  // namespace vtool
