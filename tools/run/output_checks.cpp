// SPDX-License-Identifier: BSD-3-Clause
#include "run/output_checks.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/write.h"
#include "formats/format.h"

namespace vtool {

// Keeps a run from overwriting its inputs or mixing its series with older files. Files are
// compared by identity rather than by name, through a sorted list of what the run reads. Earlier
// DICOM files are listed and checked before writing, and removed only after the new ones are
// written, so the two calls must stay on either side of the writing. Series folder names are built
// here too.
ReadFiles InputIdentities(const Invocation& inv) {
  std::vector<std::string> inputs = inv.inputs;
  for (const Step& s : inv.steps)
    if (!s.with.empty()) inputs.push_back(s.with);
  ReadFiles read;
  for (const std::string& in : inputs) {
    std::vector<std::string> files;
    if (FormatOf(in).holds == Holds::kSeries)
      files = DicomInputFiles(in);
    else
      files.push_back(in);
    for (const std::string& file : files) {
      FileId id;
      if (IdentityOf(file, &id)) read.emplace_back(id, file);
    }
  }
  // Sorted by identity and then path: the binary search in CheckNotRead relies on it, and a file
  // read under two names is found by the lesser path.
  std::sort(read.begin(), read.end());
  return read;
}

void CheckNotRead(const ReadFiles& read, const std::string& file,
                  const std::string& output, const Invocation& inv) {
  FileId id;
  // A file without an identity, such as an output not there yet, has nothing to match and passes.
  if (inv.overwrite_input || !IdentityOf(file, &id)) return;
  const auto at =
      std::lower_bound(read.begin(), read.end(), id,
                       [](const std::pair<FileId, std::string>& r,
                          const FileId& key) { return r.first < key; });
  // lower_bound gives the first entry not less than id, which may belong to another file.
  if (at == read.end() || at->first != id) return;
  throw FileError(file, "is also an input" +
                            (at->second == file || at->second == output
                                 ? std::string()
                                 : " (" + at->second + ")") +
                            "; --overwrite-input replaces it");
}

// An empty result means there is nothing to remove. Otherwise the files are returned only if
// replacing was asked for and each passes the input check; one failure throws before any is
// removed.
EarlierFiles CheckEarlierSeries(const std::string& output,
                                const Invocation& inv, const ReadFiles& read) {
  EarlierFiles earlier;
  if (!IsDicomFolderName(output)) return earlier;
  FileId folder;
  if (!IdentityOf(output, &folder)) return earlier;  // made by the run
  const std::vector<std::string> files = DicomInputFiles(output);
  if (files.empty()) return earlier;
  if (!inv.replace_series)
    throw FileError(output, "holds " + std::to_string(files.size()) +
                                " DICOM file(s) already (" + files[0] +
                                (files.size() > 1 ? ", ..." : "") +
                                "); a run writes a new series, so it would "
                                "read back as two: --replace-series removes "
                                "them once the new files are written");
  for (const std::string& file : files) {
    // Removed later: none may be an input unless the user said so.
    CheckNotRead(read, file, output, inv);
    // The identity is noted now so that RemoveEarlier can later tell this file from a new one
    // under the same name.
    FileId id;
    if (IdentityOf(file, &id)) earlier.files.emplace_back(id, file);
  }
  return earlier;
}

void RemoveEarlier(const EarlierFiles& earlier) {
  for (const auto& [id, file] : earlier.files) {
    FileId now;
    if (!IdentityOf(file, &now) || now != id) continue;  // replaced
    // A failure stops the loop: files before this one are already gone, those after it remain.
    if (remove(file.c_str()) != 0)
      throw FileError(file, std::string("cannot remove the earlier file: ") +
                                strerror(errno));
  }
}

std::string SeriesFolder(const std::string& output, const std::string& uid,
                         size_t index) {
  std::string folder = output;
  // Stops at one character, so a lone "/" is not emptied.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  // A UID is digits and dots; any other value (a file may hold anything)
  // never becomes a path.
  const bool plain =
      !uid.empty() && uid.size() <= 64 &&
      uid.find_first_not_of("0123456789.") == std::string::npos &&
      uid.find_first_of("0123456789") != std::string::npos;
  // For output "out//", UID "1.2.3" gives "out/1.2.3/"; an empty UID or ".." at index 0 gives
  // "out/series-1/". A digit is required because dots alone could name a parent folder.
  return folder + "/" + (plain ? uid : "series-" + std::to_string(index + 1)) +
         "/";
}

}  // namespace vtool
