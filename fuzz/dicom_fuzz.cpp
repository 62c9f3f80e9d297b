// SPDX-License-Identifier: BSD-3-Clause
// The tool's DICOM reader on hostile bytes: every input is written to a file
// and read as `veldarin` reads one. A read either gives frames that fit what
// it reports, or a one-line error naming the file; anything else (another
// exception, a crash, a hang, a sanitizer report in this process) fails.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/tool_error.h"
#include "dicom/dicom.h"

namespace {

const std::string& InputPath() {
  static const std::string path =
      "/tmp/veldarin-dicom-fuzz-" + std::to_string(getpid()) + ".dcm";
  return path;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "dicom_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

}  // namespace

// Without a memory limit of its own under a sanitizer, the decoder child
// meets a lying length here: an allocation this large fails at once (and
// ends the child) instead of filling gigabytes.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write", path);
  if (size > 0 && fwrite(data, size, 1, f) != 1) Fail("cannot write", path);
  fclose(f);
  // Both value mappings, picked by the input so that a kept input replays.
  const vtool::DicomValues values = size % 2 == 0
                                        ? vtool::DicomValues::kModality
                                        : vtool::DicomValues::kStored;
  try {
    const vtool::DicomSeries s = vtool::ReadDicom(path, true, values);
    if (s.frames.empty() || s.frames.size() != s.file_of_frame.size() ||
        s.frames.size() != s.frame_in_file.size() || s.files.size() != 1)
      Fail("inconsistent series", std::to_string(s.frames.size()));
    for (const vtool::Frame& frame : s.frames)
      if (frame.size() != static_cast<size_t>(IMG_PIXELS))
        Fail("frame of the wrong size", std::to_string(frame.size()));
    if (static_cast<int64_t>(s.frames.size()) != s.files[0].frames)
      Fail("frame count", std::to_string(s.files[0].frames));
  } catch (const vtool::ToolError& e) {
    const std::string message = e.what();
    if (message.rfind(path + ": ", 0) != 0 ||
        message.find('\n') != std::string::npos)
      Fail("not a one-line error naming the file", message);
  }
  return 0;
}
