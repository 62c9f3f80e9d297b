// SPDX-License-Identifier: BSD-3-Clause
#include "dicom/series.h"

#include <algorithm>
#include <utility>

#include "base/tool_error.h"

namespace vtool {

namespace {

// An empty value is shown without quotes, so it cannot be mistaken for a value that reads (none).
std::string Quoted(const std::string& s) {
  return s.empty() ? "(none)" : "'" + s + "'";
}

std::string SizeOf(const DicomFileInfo& f) {
  return std::to_string(f.columns) + " x " + std::to_string(f.rows);
}

// The first file of the series that differs from the first file in what
// `key` gives, and the message that names both.
template <typename Key>
void CheckAgree(const DicomSeries& s, const std::string& name, const char* what,
                Key key) {
  // The series must hold at least one file, which CheckOneSeries makes sure of. The key returns
  // text that serves both for the comparison and for the message.
  const DicomFileInfo& first = s.files[0];
  for (const DicomFileInfo& f : s.files)
    if (key(f) != key(first))
      throw FileError(name, "its series " + Quoted(first.series_instance_uid) +
                                " mixes " + what + ": " + key(first) + " in " +
                                first.path + ", " + key(f) + " in " + f.path);
}

}  // namespace

std::vector<DicomSeries> GroupSeries(std::vector<DicomFileInfo>&& files) {
  std::vector<std::vector<DicomFileInfo>> groups;
  for (DicomFileInfo& file : files) {
    auto same = [&](const std::vector<DicomFileInfo>& g) {
      // g[0] is there because a new group receives its first file at once. Empty UIDs compare
      // equal, which is how files without one end up together.
      return g[0].series_instance_uid == file.series_instance_uid;
    };
    auto at = std::find_if(groups.begin(), groups.end(), same);
    if (at == groups.end()) {
      groups.emplace_back();
      // Adding a group can move the vector's storage, so the iterator is taken afresh.
      at = groups.end() - 1;
    }
    at->push_back(std::move(file));
  }
  std::vector<DicomSeries> all;
  for (std::vector<DicomFileInfo>& group : groups) {
    // Numbers 3, none, 1 come out as 1, 3, none. Two files without a number compare as equal, and
    // the stable sort then leaves them as they came.
    std::stable_sort(group.begin(), group.end(),
                     [](const DicomFileInfo& a, const DicomFileInfo& b) {
                       if (a.has_instance_number != b.has_instance_number)
                         return a.has_instance_number;
                       return a.has_instance_number &&
                              a.instance_number < b.instance_number;
                     });
    DicomSeries& series = all.emplace_back();
    for (DicomFileInfo& file : group) {
      // Taken before the file is added, so it is the place the file is about to get. Files of two
      // and one frames give file_of_frame 0, 0, 1 and frame_in_file 0, 1, 0.
      const int index = static_cast<int>(series.files.size());
      for (int64_t f = 0; f < file.frames; ++f) {
        series.file_of_frame.push_back(index);
        series.frame_in_file.push_back(f);
      }
      // Moved only after the loop has used its frame count.
      series.files.push_back(std::move(file));
    }
  }
  return all;
}

std::string ListSeries(const std::vector<DicomSeries>& all) {
  std::string text;
  for (const DicomSeries& s : all) {
    // The first file speaks for the whole series, so each series must hold one; those from
    // GroupSeries do.
    const DicomFileInfo& f = s.files[0];
    text += "\n  " +
            (f.series_instance_uid.empty() ? "(no Series Instance UID)"
                                           : f.series_instance_uid) +
            ": " + (f.modality.empty() ? "no modality" : f.modality) +
            ", series " +
            (f.series_number.empty() ? "(no number)" : f.series_number) + " " +
            Quoted(f.series_description) + ", patient " + Quoted(f.patient_id) +
            ", " + std::to_string(s.files.size()) +
            (s.files.size() == 1 ? " file" : " files");
  }
  return text;
}

void CheckOneSeries(const DicomSeries& s, const std::string& name) {
  // A series without files passes, which also keeps CheckAgree from reading a first file that is
  // not there.
  if (s.files.empty()) return;
  CheckAgree(s, name, "patients (Patient ID)",
             [](const DicomFileInfo& f) { return Quoted(f.patient_id); });
  CheckAgree(s, name, "picture sizes", SizeOf);
  CheckAgree(s, name, "modalities",
             [](const DicomFileInfo& f) { return Quoted(f.modality); });
}

void CheckOnlySeries(const std::vector<DicomSeries>& all,
                     const std::string& name) {
  // The count is checked first, so a folder of several series is answered with their list rather
  // than with a mismatch inside one of them. An empty list passes.
  if (all.size() > 1)
    throw FileError(name, "holds " + std::to_string(all.size()) +
                              " series; name the folder of one, or "
                              "--each-series runs each on its own:" +
                              ListSeries(all));
  if (!all.empty()) CheckOneSeries(all[0], name);
}

void CheckSamePatient(const DicomSeries& a, const DicomSeries& b,
                      const std::string& name) {
  if (a.files.empty() || b.files.empty()) return;
  const DicomFileInfo& x = a.files[0];
  const DicomFileInfo& y = b.files[0];
  // One ID is enough to decide by ID: 'P1' against none counts as two patients even when the names
  // match. Names are compared only when both IDs are empty, and two empty names then count as the
  // same patient.
  const bool by_id = !x.patient_id.empty() || !y.patient_id.empty();
  const bool same =
      by_id ? x.patient_id == y.patient_id : x.patient_name == y.patient_name;
  if (same) return;
  throw FileError(
      name, "holds another patient (" +
                (by_id ? "Patient ID " + Quoted(y.patient_id) + ", " + x.path +
                             " " + Quoted(x.patient_id)
                       : "Patient's Name " + Quoted(y.patient_name) + ", " +
                             x.path + " " + Quoted(x.patient_name)) +
                "); frames of two patients are not combined");
}

}  // namespace vtool
