// SPDX-License-Identifier: BSD-3-Clause
// Reading DICOM inputs: a file, or every DICOM file of a folder in series
// order, each decoded by the child.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/tool_error.h"
#include "dicom/decoder_child.h"
#include "dicom/dicom.h"
#include "dicom/series.h"

namespace vtool {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DICOM files of a folder: .dcm and .dicom names, and regular files
// that carry the DICM preamble. Hidden files and sub-folders are left out.
std::vector<std::string> FolderFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    throw FileError(folder, std::string("cannot list: ") + strerror(errno));
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : ext)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ext == ".dcm" || ext == ".dicom" || HasDicomPreamble(path))
      names.push_back(path);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool DicomSupported() { return true; }

std::vector<std::string> DicomInputFiles(const std::string& path) {
  if (!IsFolder(path)) return {path};
  return FolderFiles(path);
}

std::vector<DicomSeries> ReadDicomSeries(const std::string& path, bool pad,
                                         DicomValues values) {
  const bool folder = IsFolder(path);
  const std::vector<std::string> paths =
      folder ? FolderFiles(path) : std::vector<std::string>{path};
  std::vector<DecodedFile> files;
  int64_t total = 0;
  for (const std::string& p : paths) {
    const InputFile in(p);
    try {
      files.push_back(DecodeIsolated(in, pad, values));
    } catch (const ToolError& e) {
      // A folder may hold a DICOMDIR, reports or structure sets beside its
      // pictures: they are left out, and said so.
      const std::string what = e.what();
      const std::string reason = kNoImageReason;
      if (!folder || what.size() < reason.size() ||
          what.compare(what.size() - reason.size(), reason.size(), reason) != 0)
        throw;
      const std::string name = p.substr(p.find_last_of('/') + 1);
      fprintf(stderr, "veldarin: note: %s: skipped, %s\n", p.c_str(),
              strcasecmp(name.c_str(), "DICOMDIR") == 0
                  ? "a DICOMDIR (the index of a medium) holds no image"
                  : "a DICOM file without an image (no Pixel Data)");
      continue;
    }
    total += files.back().info.frames;
    if (total > kMaxFrames)
      throw FileError(path, "more than " + std::to_string(kMaxFrames) +
                                " frames; split the folder");
  }
  if (files.empty())
    throw FileError(path, paths.empty() ? "folder holds no DICOM file"
                                        : "folder holds no DICOM image");
  return GroupSeries(std::move(files));
}

DicomSeries ReadDicom(const std::string& path, bool pad, DicomValues values) {
  std::vector<DicomSeries> all = ReadDicomSeries(path, pad, values);
  if (all.size() > 1)
    throw FileError(path, "holds " + std::to_string(all.size()) +
                              " series; name the folder of one, or "
                              "--each-series runs each on its own:" +
                              ListSeries(all));
  CheckOneSeries(all[0], path);
  return std::move(all[0]);
}

DicomSeries ReadDicomSource(const ByteSource& in, bool pad,
                            DicomValues values) {
  DecodedFile file = DecodeIsolated(in, pad, values);
  DicomSeries series;
  for (int64_t f = 0; f < file.info.frames; ++f) {
    series.frames.push_back(std::move(file.frames[static_cast<size_t>(f)]));
    series.file_of_frame.push_back(0);
    series.frame_in_file.push_back(f);
  }
  series.files.push_back(std::move(file.info));
  return series;
}

std::string ReadWholeSource(const ByteSource& in) {
  const int64_t size = in.size();
  if (size < 0 || size > kMaxDicomFileBytes)
    throw FileError(in.name(), "file of " + std::to_string(size) +
                                   " bytes; at most " +
                                   std::to_string(kMaxDicomFileBytes) +
                                   " are read as DICOM");
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  try {
    got = in.ReadAt(0, bytes.data(), bytes.size());
  } catch (const IoError& e) {
    throw FileError(in.name(), "cannot read: " + e.reason);
  }
  if (got != bytes.size())
    throw FileError(in.name(),
                    "ends early: the file is shorter than when it was opened");
  return bytes;
}

Frame ReadOneDicomFrame(const std::string& path, bool pad) {
  return OnlyFrame(ReadDicom(path, pad, DicomValues::kModality), path);
}

}  // namespace vtool
