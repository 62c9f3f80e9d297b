// PNG through libpng. A build without it (the Windows tool) keeps these
// names, and each call fails with an error naming the file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/tool_error.h"
#include "formats/format.h"

namespace vtool {

// An 8-bit RGB picture, row by row.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// False in a build without libpng.
bool PngSupported();

inline ToolError PngUnsupported(const std::string& path) {
  return FileError(path,
                   "PNG is not supported by this build (use .raw or .pgm)");
}

// An 8- or 16-bit grayscale PNG, samples mapped as pixel_map.h says, fitted
// to a frame as frame_io.h says. libpng is given limits: the sides that the
// command takes, and no chunk held in memory beyond kPngChunkMax bytes (the
// ancillary chunks are skipped unread, an interlaced picture is put
// together here a pass row at a time).
constexpr int64_t kPngChunkMax = 1 << 20;
Frame DecodePngGray(const ByteSource& in, bool pad);

// The frame as a 16-bit grayscale PNG.
void EncodePngGray16(ByteSink& out, const int16_t* frame);
void EncodePngRgb(ByteSink& out, const RgbPicture& picture);

}  // namespace vtool
