// The PNG entry points of a build without libpng.
#include "png_io.h"
#include "tool_error.h"

namespace vtool {

namespace {
ToolError NoPng(const std::string& path) {
  return FileError(path,
                   "PNG is not supported by this build (use .raw or .pgm)");
}
}  // namespace

bool PngSupported() { return false; }

Picture ReadPngGray(const std::string& path) { throw NoPng(path); }

void WritePngGray16(const std::string&, const std::string& shown,
                    const int16_t*) {
  throw NoPng(shown);
}

void WritePngRgb(const std::string&, const std::string& shown,
                 const RgbPicture&) {
  throw NoPng(shown);
}

}  // namespace vtool
