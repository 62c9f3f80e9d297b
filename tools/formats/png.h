// SPDX-License-Identifier: BSD-3-Clause
// PNG through libpng. A build without it (the Windows tool) keeps the
// format's entry and these names, and each use fails with an error naming
// the file.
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

// The PNG entry of the format table, which previews are written in too.
extern const FileFormat kPngFormat;

inline ToolError PngUnsupported(const std::string& path) {
  return FileError(path,
                   "PNG is not supported by this build (use .raw or .pgm)");
}

constexpr char kPngUsage[] = "grayscale, 16-bit samples = pixel + 32768";

// Reading: an 8- or 16-bit grayscale PNG, samples mapped as pixel_map.h
// says, fitted to a frame as format.h says. libpng is given limits: the sides
// that the command takes, and no chunk held in memory beyond kPngChunkMax
// bytes (the ancillary chunks are skipped unread, an interlaced picture is
// put together here a pass row at a time). Writing: 16-bit grayscale.
constexpr int64_t kPngChunkMax = 1 << 20;

// An RGB picture, for previews.
void EncodePngRgb(ByteSink& out, const RgbPicture& picture);

}  // namespace vtool
