// SPDX-License-Identifier: BSD-3-Clause
// The files of a DICOM folder as series: grouped by Series Instance UID,
// each in Instance Number order, and the checks that keep one patient's
// pictures from being joined with another's.
#pragma once

#include <string>
#include <vector>

#include "dicom/dicom.h"

namespace vtool {

// One series per Series Instance UID (files without one form one more),
// in the order their first files come in `files`; each ordered by Instance
// Number, files without one last, ties in the order given. What the files
// say only: the series' frames are left empty (their places are filled).
std::vector<DicomSeries> GroupSeries(std::vector<DicomFileInfo>&& files);

// A line per series, each after a line break:
// "  UID: CT, series 3 'AXIAL', patient 'P1', 40 files".
std::string ListSeries(const std::vector<DicomSeries>& all);

// Throws naming `name` unless every file of the series gives the same
// Patient ID, picture size and modality.
void CheckOneSeries(const DicomSeries& series, const std::string& name);

// Throws naming `name` unless `all` is one series that CheckOneSeries
// passes.
void CheckOnlySeries(const std::vector<DicomSeries>& all,
                     const std::string& name);

// Throws naming `name` (the file of b) where b holds another patient than a:
// their Patient IDs differ (or, both without one, their names).
void CheckSamePatient(const DicomSeries& a, const DicomSeries& b,
                      const std::string& name);

}  // namespace vtool
