// SPDX-License-Identifier: BSD-3-Clause
// Decoding one DICOM file through GDCM, in the process that calls it (the
// decoder child, decoder_child.h): GDCM parses and decodes every transfer
// syntax; this checks what the file says before anything is allocated on
// its word, and maps the stored values onto frames.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/frame.h"
#include "dicom/dicom.h"

namespace vtool {

// Decoded pixel data of one file, and frames held at once: past these the
// tool refuses rather than asking for the memory.
constexpr int64_t kMaxDecodedBytes = int64_t{1} << 30;
constexpr int64_t kMaxFrames = 4096;

// A file's frames may take at most this many times its own size, plus
// kExpansionAllowance, once decoded: a few hundred bytes of compressed
// empty frames must not become gigabytes. Lossless codecs reach a few
// times; frames of blank alone reach more, and are refused with this reason.
constexpr int64_t kMaxExpansion = 32;
constexpr int64_t kExpansionAllowance = int64_t{32} << 20;

// Why a DICOM file that holds no image is refused; a folder's reader skips
// such files (a DICOMDIR, a structured report) by it.
inline constexpr char kNoImageReason[] =
    "a DICOM file without an image (no Pixel Data)";

struct DecodedFile {
  DicomFileInfo info;
  std::vector<Frame> frames;
};

// What DecodeFile hands on, in this order: the decoded size, before the
// pixel data is decoded (the child raises its limits for it); what the file
// says; each frame as it is mapped, so that only the decoded pixel data is
// held, never a second copy of it.
struct DecodeSink {
  std::function<void(int64_t decoded_bytes)> before_decode;
  std::function<void(const DicomFileInfo&)> info;
  std::function<void(const Frame&)> frame;
  // Only what the file says: info is handed on once the checks before
  // decoding have passed, and nothing is decoded (a folder's first pass).
  bool header_only = false;
};

// Decodes the file whose bytes are *file_bytes (released once parsed);
// throws naming path.
void DecodeFile(const std::string& path, std::string* file_bytes, bool pad,
                DicomValues values, const DecodeSink& sink);

}  // namespace vtool
