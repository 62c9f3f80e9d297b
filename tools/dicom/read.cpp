// SPDX-License-Identifier: BSD-3-Clause
// Reading DICOM inputs: a file, decoded by a child of its own, or every
// DICOM file of a folder in series order, decoded by a pool of children.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/tool_error.h"
#include "dicom/decoder_child.h"
#include "dicom/dicom.h"

namespace vtool {

namespace {

// Opened as an InputFile: a FIFO that takes a listed file's place is
// refused, never waited on.
bool HasDicomMagic(const std::string& path) {
  char magic[4] = {};
  try {
    const InputFile in(path);
    if (in.ReadAt(128, magic, sizeof magic) != sizeof magic) return false;
  } catch (const ToolError&) {
    return false;
  }
  return memcmp(magic, "DICM", 4) == 0;
}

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
    if (ext == ".dcm" || ext == ".dicom" || HasDicomMagic(path))
      names.push_back(path);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// What every file of a folder says, in sequence order, before any frame is
// decoded: the place where the files are known as a whole. Throws the first
// file's error in name order.
std::vector<DicomFileInfo> SeriesHeaders(DecoderPool& pool,
                                         const std::string& folder,
                                         const std::vector<std::string>& paths,
                                         bool pad, DicomValues values) {
  pool.Start(paths, true, pad, values);
  std::vector<DicomFileInfo> files;
  int64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    files.push_back(pool.Next().info);
    total += files.back().frames;
    if (total > kMaxFrames)
      throw FileError(folder, "more than " + std::to_string(kMaxFrames) +
                                  " frames; split the folder");
  }
  // Instance Number first, files without one last; names break ties (the
  // list is sorted by name already, and the sort is stable).
  std::stable_sort(files.begin(), files.end(),
                   [](const DicomFileInfo& a, const DicomFileInfo& b) {
                     if (a.has_instance_number != b.has_instance_number)
                       return a.has_instance_number;
                     return a.has_instance_number &&
                            a.instance_number < b.instance_number;
                   });
  return files;
}

}  // namespace

bool DicomSupported() { return true; }

std::vector<std::string> DicomInputFiles(const std::string& path) {
  if (!IsFolder(path)) return {path};
  return FolderFiles(path);
}

struct DicomFileStream::State {
  explicit State(size_t files) : pool(DecoderChildren(files)) {}
  DecoderPool pool;
  std::vector<DicomFileInfo> files;
  size_t next = 0;
};

DicomFileStream::DicomFileStream(const std::string& path, bool pad,
                                 DicomValues values) {
  std::vector<std::string> paths;
  if (IsFolder(path)) {
    paths = FolderFiles(path);
    if (paths.empty()) throw FileError(path, "folder holds no DICOM file");
  } else {
    paths.push_back(path);
  }
  state_ = std::make_unique<State>(paths.size());
  state_->files = SeriesHeaders(state_->pool, path, paths, pad, values);
  paths.clear();
  for (const DicomFileInfo& file : state_->files) paths.push_back(file.path);
  state_->pool.Start(std::move(paths), false, pad, values);
}

DicomFileStream::~DicomFileStream() = default;

const std::vector<DicomFileInfo>& DicomFileStream::files() const {
  return state_->files;
}

std::vector<Frame> DicomFileStream::NextFrames() {
  DecodedFile d = state_->pool.Next();
  const DicomFileInfo& header = state_->files[state_->next++];
  if (d.info.frames != header.frames ||
      d.info.sop_instance_uid != header.sop_instance_uid ||
      d.info.has_instance_number != header.has_instance_number ||
      d.info.instance_number != header.instance_number)
    throw FileError(header.path, "changed while the folder was read");
  return std::move(d.frames);
}

DicomSeries ReadDicom(const std::string& path, bool pad, DicomValues values) {
  if (!IsFolder(path)) {
    const InputFile in(path);
    return ReadDicomSource(in, pad, values);
  }
  DicomFileStream stream(path, pad, values);
  DicomSeries series;
  series.files = stream.files();
  for (size_t index = 0; index < series.files.size(); ++index) {
    std::vector<Frame> frames = stream.NextFrames();
    for (size_t f = 0; f < frames.size(); ++f) {
      series.frames.push_back(std::move(frames[f]));
      series.file_of_frame.push_back(static_cast<int>(index));
      series.frame_in_file.push_back(static_cast<int64_t>(f));
    }
  }
  return series;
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
