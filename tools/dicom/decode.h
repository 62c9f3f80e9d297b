// Decoding one DICOM file through GDCM, in the process that calls it (the
// decoder child, decoder_child.h): GDCM parses and decodes every transfer
// syntax; this checks what it found before anything is allocated on its
// word, and maps the stored values onto frames.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/frame.h"
#include "dicom/dicom.h"

namespace vtool {

// Decoded pixel data of one file, and frames held at once: past these the
// tool refuses rather than asking for the memory.
constexpr int64_t kMaxDecodedBytes = int64_t{1} << 30;
constexpr int64_t kMaxFrames = 4096;

struct DecodedFile {
  DicomFileInfo info;
  std::vector<Frame> frames;
};

// The frames of the file whose bytes are file_bytes, with what it says of
// them; throws naming path.
DecodedFile DecodeFile(const std::string& path, const std::string& file_bytes,
                       bool pad, DicomValues values);

}  // namespace vtool
