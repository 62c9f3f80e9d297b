// SPDX-License-Identifier: BSD-3-Clause
// Runs that hold the whole input in memory: DICOM inputs and outputs (GDCM
// decodes a file whole), mask subtraction and the automatic shift, which
// need frames other than the one at hand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dicom/dicom.h"
#include "dicom/write.h"
#include "run/invocation.h"
#include "run/output_checks.h"

namespace vtool {

// True when the steps of inv run here rather than frame by frame from disk.
bool RunsInMemory(const Invocation& inv);

void RunInMemory(const Invocation& inv);

// The frames of any input file (or DICOM folder), with what DICOM said about
// them; series.files is empty for the other formats.
DicomSeries LoadFrames(const std::string& path, const Invocation& inv);

// --pad cuts a larger picture to 512 x 512: a warning on stderr says so.
void WarnIfCut(const DicomSeries& s);

// The one frame of a step's --with file (LoadFrames), of the patient of
// input; throws for any other count.
DicomSeries LoadSecondFrame(const std::string& path, const Invocation& inv,
                            const DicomSeries& input);

// How the steps' n results are written as DICOM derived from source: the
// command that made them, their geometry and the part of each frame that
// holds a --pad input's picture, the operations, the second frames they
// read (seconds[i]: step i's --with file) and a shift given to the first
// step; no frames yet, and a shift a search finds is the caller's to set.
DicomWriteJob DerivedJob(const Invocation& inv, const DicomSeries& source,
                         const std::vector<DicomSeries>& seconds, size_t n);

// The steps over one series of the input, in memory, into out (a file's
// temporary output, or null for a folder; a preview's, or null).
void RunSeries(const Invocation& inv, DicomSeries in, const std::string& out,
               OutputFile* output, OutputFile* preview);

// --each-series: every series of the input checked, and the folder each
// goes to, before run(i, folder) writes series i; the earlier files of
// each folder are removed once its series is written.
void RunEachSeries(const Invocation& inv, const std::vector<DicomSeries>& all,
                   const ReadFiles& read,
                   const std::function<void(size_t, const std::string&)>& run);

// What a DICOM input's frames hold, as --values asks.
inline DicomValues ValuesOf(const Invocation& inv) {
  return inv.values_stored ? DicomValues::kStored : DicomValues::kModality;
}

// `info` for a DICOM input: a line per frame.
void PrintDicomInfo(const std::string& path, const Invocation& inv);

}  // namespace vtool
