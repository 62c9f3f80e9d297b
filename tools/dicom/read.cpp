// SPDX-License-Identifier: BSD-3-Clause
// Reading DICOM inputs: a file, decoded by a child of its own, or every
// DICOM file of a folder in series order, decoded by a pool of children.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/tool_error.h"
#include "dicom/decoder_child.h"
#include "dicom/dicom.h"
#include "dicom/series.h"

namespace vtool {

namespace {

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist
// gives false, and the callers then treat it as a single file.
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
    // This also drops the "." and ".." entries that readdir returns.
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
    // The name is tested first, so a file is opened for its preamble only when its extension does
    // not settle it: "SCAN.DCM" passes by name, while "IM0001" has to be read.
    if (ext == ".dcm" || ext == ".dicom" || HasDicomPreamble(path))
      names.push_back(path);
  }
  closedir(dir);
  // readdir promises no order. Sorting makes runs repeatable, and GroupSeries falls back on this
  // order for ties. It compares bytes, so "IM10" comes before "IM2".
  std::sort(names.begin(), names.end());
  return names;
}

// A folder may hold a DICOMDIR, reports or structure sets beside its
// pictures: they are left out, and said so. False for any other error.
bool SkippedWithoutImage(const std::string& path, const ToolError& e) {
  const std::string what = e.what();
  const std::string reason = kNoImageReason;
  // The error is recognised by the end of its message, so the decoder's text must keep ending in
  // kNoImageReason. The length is compared first because the subtraction below it would wrap
  // around for a shorter message.
  if (what.size() < reason.size() ||
      what.compare(what.size() - reason.size(), reason.size(), reason) != 0)
    return false;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  fprintf(stderr, "veldarin: note: %s: skipped, %s\n", path.c_str(),
          strcasecmp(name.c_str(), "DICOMDIR") == 0
              ? "a DICOMDIR (the index of a medium) holds no image"
              : "a DICOM file without an image (no Pixel Data)");
  return true;
}

// What every file of the input says, before any frame is decoded: the
// place where the files are known as a whole. Throws the first file's error
// in name order.
std::vector<DicomFileInfo> Headers(DecoderPool& pool, const std::string& input,
                                   bool folder,
                                   const std::vector<std::string>& paths,
                                   bool pad, DicomValues values) {
  // The loop below matches each result to the path at the same position, so it depends on the pool
  // handing results back in the order of paths.
  pool.Start(paths, true, pad, values);
  std::vector<DicomFileInfo> files;
  int64_t total = 0;
  for (const std::string& path : paths) {
    try {
      files.push_back(pool.Next().info);
    } catch (const ToolError& e) {
      // The folder flag is tested first, so a single file without an image fails with its own
      // error and no note is printed. In a folder such a file adds nothing to files or to the
      // total.
      if (!folder || !SkippedWithoutImage(path, e)) throw;
      continue;
    }
    // The sum is checked after each file, so reading stops at the first one that passes the limit.
    // A total of exactly kMaxFrames is accepted.
    total += files.back().frames;
    if (total > kMaxFrames)
      throw FileError(input, "more than " + std::to_string(kMaxFrames) +
                                 " frames; split the folder");
  }
  if (files.empty()) throw FileError(input, "folder holds no DICOM image");
  return files;
}

// The frames of every file of series, the stream's next files.
void ReadFrames(DicomFileStream& stream, DicomSeries* series) {
  // The stream must stand at the first file of this series, so callers go through the series in
  // the stream's own order. Each file's header entry is replaced by what the decoding pass
  // reported.
  for (DicomFileInfo& file : series->files)
    for (Frame& frame : stream.NextFrames(&file))
      series->frames.push_back(std::move(frame));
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
  std::vector<DicomSeries> series;
  // The position of the next file to hand out: an index into series, and one into that series'
  // files.
  size_t series_at = 0, file_at = 0;
};

DicomFileStream::DicomFileStream(const std::string& path, bool pad,
                                 DicomValues values) {
  const bool folder = IsFolder(path);
  std::vector<std::string> paths =
      folder ? FolderFiles(path) : std::vector<std::string>{path};
  if (paths.empty()) throw FileError(path, "folder holds no DICOM file");
  state_ = std::make_unique<State>(paths.size());
  // The first pass reads headers only to learn the grouping. The constructor finishes it before
  // the pool is started again for the frames.
  state_->series =
      GroupSeries(Headers(state_->pool, path, folder, paths, pad, values));
  // The second pass needs the paths in series order, without the skipped files, so that NextFrames
  // and the pool advance together. If a and c belong to one series and b to another, a, b, c
  // becomes a, c, b.
  paths.clear();
  for (const DicomSeries& s : state_->series)
    for (const DicomFileInfo& file : s.files) paths.push_back(file.path);
  state_->pool.Start(std::move(paths), false, pad, values);
}

DicomFileStream::~DicomFileStream() = default;

const std::vector<DicomSeries>& DicomFileStream::series() const {
  return state_->series;
}

std::vector<Frame> DicomFileStream::NextFrames(DicomFileInfo* said) {
  State& s = *state_;
  // Moves past a finished series before the next file is looked up, so file_at is a valid index
  // whenever series_at is.
  while (s.series_at < s.series.size() &&
         s.file_at == s.series[s.series_at].files.size()) {
    ++s.series_at;
    s.file_at = 0;
  }
  if (s.series_at == s.series.size())
    throw ToolError("every file of the input has been read");
  const DicomFileInfo& header = s.series[s.series_at].files[s.file_at++];
  DecodedFile d = s.pool.Next();
  // The file was read once for its header and again for its frames. The grouping, the order and
  // the frame tables all came from the first reading, so a difference in any of these fields would
  // attach frames to the wrong place.
  if (d.info.frames != header.frames ||
      d.info.sop_instance_uid != header.sop_instance_uid ||
      d.info.series_instance_uid != header.series_instance_uid ||
      d.info.patient_id != header.patient_id ||
      d.info.columns != header.columns || d.info.rows != header.rows ||
      d.info.has_instance_number != header.has_instance_number ||
      d.info.instance_number != header.instance_number)
    throw FileError(header.path, "changed while the folder was read");
  if (said != nullptr) *said = std::move(d.info);
  return std::move(d.frames);
}

std::vector<DicomSeries> ReadDicomSeries(const std::string& path, bool pad,
                                         DicomValues values) {
  if (!IsFolder(path)) {
    const InputFile in(path);
    return {ReadDicomSource(in, pad, values)};
  }
  DicomFileStream stream(path, pad, values);
  // A copy, because ReadFrames overwrites the file entries it fills, while NextFrames goes on
  // comparing against the stream's own headers.
  std::vector<DicomSeries> all = stream.series();
  for (DicomSeries& series : all) ReadFrames(stream, &series);
  return all;
}

DicomSeries ReadDicom(const std::string& path, bool pad, DicomValues values) {
  if (!IsFolder(path)) {
    const InputFile in(path);
    return ReadDicomSource(in, pad, values);
  }
  // Every file's header is checked before any frame is decoded.
  DicomFileStream stream(path, pad, values);
  CheckOnlySeries(stream.series(), path);
  // Index 0 exists because Headers throws when no file with an image is left.
  DicomSeries series = stream.series()[0];
  ReadFrames(stream, &series);
  return series;
}

DicomSeries ReadDicomSource(const ByteSource& in, bool pad,
                            DicomValues values) {
  DecodedFile file = DecodeIsolated(in, pad, values);
  DicomSeries series;
  // The two tables run parallel to frames: with a single file, frame f comes from file 0 at place
  // f. The frames are moved out, not copied.
  for (int64_t f = 0; f < file.info.frames; ++f) {
    series.frames.push_back(std::move(file.frames[static_cast<size_t>(f)]));
    series.file_of_frame.push_back(0);
    series.frame_in_file.push_back(f);
  }
  // Moved last, since the loop above still reads info.frames.
  series.files.push_back(std::move(file.info));
  return series;
}

std::string ReadWholeSource(const ByteSource& in) {
  const int64_t size = in.size();
  // Checked before the allocation below, where a negative size would turn into a huge unsigned
  // one.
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
  // A short read is an error, because the rest of the buffer would still hold the zero bytes it
  // was filled with.
  if (got != bytes.size())
    throw FileError(in.name(),
                    "ends early: the file is shorter than when it was opened");
  return bytes;
}

Frame ReadOneDicomFrame(const std::string& path, bool pad) {
  return OnlyFrame(ReadDicom(path, pad, DicomValues::kModality), path);
}

}  // namespace vtool
