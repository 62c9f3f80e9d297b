// Reading and writing frames in the formats the tool knows, chosen by file
// extension: .raw (one or more 524,288-byte little-endian frames), .pgm (P5)
// .png (grayscale, where the build has libpng) and DICOM (dicom_io.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "veldarin.h"

namespace vtool {

using Frame = std::vector<int16_t>;  // IMG_PIXELS pixels, row by row

constexpr long kFrameBytes = IMG_PIXELS * 2;

enum class Format { kRaw, kPgm, kPng, kDicom };

// Opens an existing regular file for reading, or throws naming it.
FILE* OpenForReading(const std::string& path);

// Throws for an extension the tool does not know.
Format FormatOf(const std::string& path);

// A decoded picture of any size, before it is fitted to a frame.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<int16_t> pixels;
};

// A 512 x 512 picture's pixels; any other size is an error naming the file,
// unless pad is set: then the picture is placed at the top left, cut off
// past column and row 511 and padded with blank.
Frame FitToFrame(const std::string& path, const Picture& picture, bool pad);

// How many frames a raw file holds; throws when its size is not a whole,
// non-zero number of frames.
int64_t RawFrameCount(const std::string& path);

// Frame index of an open raw file; false when the file ends early.
bool ReadRawFrame(FILE* file, int64_t index, int16_t* frame);
bool WriteRawFrame(FILE* file, int64_t index, const int16_t* frame);

// One frame from a file of any format; a raw file must hold exactly one.
Frame ReadFrame(const std::string& path, bool pad);

// Writes frame to path in the format of its extension, through a temporary
// file that replaces path only when complete.
void WriteFrame(const std::string& path, const int16_t* frame);

// P5 with maxval 65535, samples as pixel_map.h says.
void WritePgm(FILE* file, const int16_t* frame);
Picture ReadPgm(const std::string& path);

}  // namespace vtool
