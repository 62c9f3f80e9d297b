// SPDX-License-Identifier: BSD-3-Clause
// Telling a DICOM file by its first 132 bytes, in every build: a file that
// says it is DICOM is refused as such where there is no GDCM, rather than
// as an unknown format.
#include <string.h>

#include "base/tool_error.h"
#include "dicom/dicom.h"

namespace vtool {

bool HasDicomPreamble(const std::string& path) {
  char magic[4] = {};
  try {
    const InputFile in(path);
    if (in.ReadAt(128, magic, sizeof magic) != sizeof magic) return false;
  } catch (const ToolError&) {
    return false;
  }
  return memcmp(magic, "DICM", 4) == 0;
}

}  // namespace vtool
