// Reading and writing frames in the formats the tool knows, chosen by file
// extension: .raw (one or more 524,288-byte little-endian frames), .pgm (P5)
// .png (grayscale, where the build has libpng) and DICOM (dicom_io.h, where
// the build has GDCM).
//
// Every reader checks the sizes a file claims before it allocates anything:
// against what the command can use (512 x 512, or with --pad up to
// kPadMaxSide on each side) and against the file's real size, in 64-bit
// arithmetic with explicit overflow checks. A picture is read a row at a
// time into the frame, so that no file makes the tool hold more than a frame
// and a row of it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/tool_error.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "veldarin.h"

namespace vtool {

using Frame = std::vector<int16_t>;  // IMG_PIXELS pixels, row by row

constexpr int64_t kFrameBytes = int64_t{IMG_PIXELS} * 2;

// The largest width and height that --pad takes; the part past column and
// row 511 is checked and dropped.
constexpr int64_t kPadMaxSide = 16384;

enum class Format { kRaw, kPgm, kPng, kDicom };

// Throws for an extension the tool does not know.
Format FormatOf(const std::string& path);

// Whether this build writes (and reads) the format.
bool CanWrite(Format format);

// The error for a format that this build does not write (nor read).
ToolError Unsupported(const std::string& path, Format format);

// Throws, naming `name`, unless a width x height picture fits the command:
// 512 x 512, or with pad at most kPadMaxSide on each side.
void CheckPictureSize(const std::string& name, int64_t width, int64_t height,
                      bool pad);

// How many frames a raw file of `size` bytes holds; throws when its size is
// not a whole, non-zero number of frames.
int64_t RawFrameCount(const std::string& name, int64_t size);

// Frame `index`, with one positioned read (straight into the frame on a
// little-endian host); throws naming the source and the frame.
void ReadRawFrame(const ByteSource& in, int64_t index, int16_t* frame);
void WriteRawFrame(ByteSink& out, int64_t index, const int16_t* frame);

// One frame from a source in the given format; a raw source must hold
// exactly one.
Frame DecodeFrame(const ByteSource& in, Format format, bool pad);
Frame DecodePgm(const ByteSource& in, bool pad);

// Opens path and decodes one frame from it.
Frame ReadFrame(const std::string& path, bool pad);

// The frame in the given format, from offset 0.
void EncodeFrame(ByteSink& out, Format format, const int16_t* frame);
// P5 with maxval 65535, samples as pixel_map.h says.
void EncodePgm(ByteSink& out, const int16_t* frame);

// Writes frame to path in the format of its extension, through a temporary
// file that replaces path only when complete.
void WriteFrame(const std::string& path, const int16_t* frame);

}  // namespace vtool
