// SPDX-License-Identifier: BSD-3-Clause
// GDCM stops on assertions and can crash on malformed files: it runs in a
// child process, so that such a file is one more error line, never a crash
// of the tool.
#pragma once

#include "dicom/decode.h"
#include "files/input_file.h"

namespace vtool {

// The file a source holds, decoded in a child process. The source is an
// InputFile (a regular file, opened without waiting) or bytes in memory; its
// size is checked here, before the child reads it.
DecodedFile DecodeIsolated(const ByteSource& in, bool pad, DicomValues values);

}  // namespace vtool
