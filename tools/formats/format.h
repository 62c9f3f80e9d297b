// SPDX-License-Identifier: BSD-3-Clause
// The formats room: every file format the tool reads and writes frames in,
// each in its own file (raw.cpp, pgm.cpp, png.cpp, dicom_format.cpp over
// dicom/), all found through one table (format_table.cpp) by file name.
// The readers, the writers, the usage text and the fuzz targets go through
// that table, so that nothing outside this room names a format: the rest
// of the tool asks how a format holds its frames. Previews (preview.h)
// live here too. It may use dicom/, files/ and base/.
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

#include "base/frame.h"
#include "base/tool_error.h"
#include "files/input_file.h"
#include "files/output_file.h"

namespace vtool {

// How a file of a format holds its frames, which decides how a command reads
// and writes it.
enum class Holds {
  kOneFrame,   // one picture
  kRawFrames,  // any whole number of frames, read and written one at a time
  kSeries,     // a file of frames or a folder of such files, held whole
};

struct FileFormat {
  // Lower case, with the dot; the first names the format in messages and the
  // usage text, and the second may be null.
  const char* extensions[2];
  Holds holds;
  const char* usage;  // what the usage text says of it
  bool (*built)();    // false: this build neither reads nor writes it
  // The error where it is not built; null for a format that every build has.
  ToolError (*unsupported)(const std::string& path);
  // One frame from a source, or an error naming it; a file that holds other
  // than one frame is refused.
  Frame (*decode)(const ByteSource& in, bool pad);
  // One frame into a sink, from offset 0.
  void (*encode)(ByteSink& out, const int16_t* frame);
  // For a format whose name may be a folder: one frame read or written by
  // name. Null: through one InputFile or OutputFile and the two above.
  Frame (*read)(const std::string& path, bool pad);
  void (*write)(const std::string& path, const int16_t* frame);
};

// The format of a file name: by extension, and for a name that ends in a
// slash or is an existing folder, the format of series. Throws for any
// other name.
const FileFormat& FormatOf(const std::string& path);

// Whether this build writes (and reads) the format.
bool CanWrite(const FileFormat& format);

// The error for a format that this build does not write (nor read).
ToolError Unsupported(const std::string& path, const FileFormat& format);

// Every format, in the table's order, which the usage text keeps.
std::vector<const FileFormat*> AllFormats();

// Opens path and decodes one frame from it.
Frame ReadFrame(const std::string& path, bool pad);

// Writes frame to path in the format of its name, through a temporary file
// that replaces path only when complete.
void WriteFrame(const std::string& path, const int16_t* frame);

}  // namespace vtool
