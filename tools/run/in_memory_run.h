// SPDX-License-Identifier: BSD-3-Clause
// Runs that hold the whole input in memory: DICOM inputs and outputs (GDCM
// decodes a file whole), mask subtraction and the automatic shift, which
// need frames other than the one at hand.
#pragma once

#include <string>

#include "dicom/dicom.h"
#include "dicom/write.h"
#include "run/invocation.h"

namespace vtool {

// True when the steps of inv run here rather than frame by frame from disk.
bool RunsInMemory(const Invocation& inv);

void RunInMemory(const Invocation& inv);

// The frames of any input file (or DICOM folder), with what DICOM said about
// them; series.files is empty for the other formats.
DicomSeries LoadFrames(const std::string& path, const Invocation& inv);

// The one frame of a step's --with file (LoadFrames); throws for any other
// count.
DicomSeries LoadSecondFrame(const std::string& path, const Invocation& inv);

// How the steps' results are written as DICOM derived from source: the
// command that made them and their geometry, from the steps; no frames yet.
DicomWriteJob DerivedJob(const Invocation& inv, const DicomSeries* source);

// What a DICOM input's frames hold, as --values asks.
inline DicomValues ValuesOf(const Invocation& inv) {
  return inv.values_stored ? DicomValues::kStored : DicomValues::kModality;
}

// `info` for a DICOM input: a line per frame.
void PrintDicomInfo(const std::string& path, const Invocation& inv);

}  // namespace vtool
