// SPDX-License-Identifier: BSD-3-Clause
// The checks that keep a run's outputs apart from its inputs, and a DICOM
// folder output from reading back as a mix of two runs: a folder that
// holds DICOM files already is refused, or with --replace-series emptied of
// them once the new files are in place.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "files/file_identity.h"
#include "run/invocation.h"

namespace vtool {

// Every file the run reads (a folder's DICOM files included), by identity,
// sorted.
using ReadFiles = std::vector<std::pair<FileId, std::string>>;
ReadFiles InputIdentities(const Invocation& inv);

// Throws naming file if it is one the run reads, unless --overwrite-input;
// output is the name it was given as (a folder output's file).
void CheckNotRead(const ReadFiles& read, const std::string& file,
                  const std::string& output, const Invocation& inv);

// The DICOM files a folder output holds before the run (none for a new
// folder or a file output), by identity. Without --replace-series, any is
// refused: every run writes a new series, so they are of another one.
struct EarlierFiles {
  std::vector<std::pair<FileId, std::string>> files;
};
EarlierFiles CheckEarlierSeries(const std::string& output,
                                const Invocation& inv, const ReadFiles& read);

// Once the new files are committed: removes each earlier file that no new
// file has replaced (its name still leads to the same file). A removal that
// fails is an error naming it; the new files stay.
void RemoveEarlier(const EarlierFiles& earlier);

// The folder that --each-series writes one series into: a sub-folder of the
// output named by the series' Series Instance UID, or "series-N" (N from 1,
// the series' place in the input) for a series whose UID is missing or not
// digits and dots.
std::string SeriesFolder(const std::string& output, const std::string& uid,
                         size_t index);

}  // namespace vtool
