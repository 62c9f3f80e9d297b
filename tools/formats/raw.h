// SPDX-License-Identifier: BSD-3-Clause
// .raw files: frames of 524,288 bytes, little-endian, no header; a file of
// N frames is a sequence, which the runs read and write frame by frame.
#pragma once

#include <stdint.h>

#include <string>

#include "files/input_file.h"
#include "files/output_file.h"

namespace vtool {

// How many frames a raw file of `size` bytes holds; throws when its size is
// not a whole, non-zero number of frames.
int64_t RawFrameCount(const std::string& name, int64_t size);

// Frame `index`, with one positioned read (straight into the frame on a
// little-endian host); throws naming the source and the frame.
void ReadRawFrame(const ByteSource& in, int64_t index, int16_t* frame);
void WriteRawFrame(ByteSink& out, int64_t index, const int16_t* frame);

}  // namespace vtool
