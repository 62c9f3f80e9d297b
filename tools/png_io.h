// PNG through libpng. A build without it (the Windows tool) keeps these
// names, and each call fails with an error naming the file.
#pragma once

#include <stdint.h>

#include <string>

#include "frame_io.h"

namespace vtool {

// An 8-bit RGB picture, row by row.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// False in a build without libpng.
bool PngSupported();

// An 8- or 16-bit grayscale PNG, samples mapped as pixel_map.h says.
Picture ReadPngGray(const std::string& path);

// The frame as a 16-bit grayscale PNG at path; errors name `shown`.
void WritePngGray16(const std::string& path, const std::string& shown,
                    const int16_t* frame);
void WritePngRgb(const std::string& path, const std::string& shown,
                 const RgbPicture& picture);

}  // namespace vtool
