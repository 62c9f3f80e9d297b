// Writing frames as DICOM: a derived image of a DICOM input, keeping its
// patient, study and equipment attributes, or a secondary capture.
#pragma once

#include <string>
#include <vector>

#include "dicom_io.h"

namespace vtool {

struct DicomWriteJob {
  std::vector<const int16_t*> frames;  // the results, in input order
  // The input whose frames these are; null, or no files, for a non-DICOM
  // input.
  const DicomSeries* source = nullptr;
  std::string command;             // Derivation Description: what made them
  std::vector<std::string> notes;  // per frame, added to it (may be empty)
  bool values_stored = false;      // the frames hold the input's stored values
  std::string compress;            // "", "jpeg-ls" or "rle"
};

// A .dcm file, or a folder (a name ending in a slash, or an existing folder)
// of one file per frame. Written beside path and moved into place whole;
// nothing is left behind on failure.
void WriteDicom(const std::string& path, const DicomWriteJob& job);

}  // namespace vtool
