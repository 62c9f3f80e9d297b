// SPDX-License-Identifier: BSD-3-Clause
// The DICOM entry points of a build without GDCM (the Windows tool).
#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/write.h"

namespace vtool {

namespace {
// Builds the error without throwing it. The throw stays in the calling function, so the compiler
// sees that its path ends there and asks for no return value.
ToolError NoDicom(const std::string& path) { return DicomUnsupported(path); }
}  // namespace

bool DicomSupported() { return false; }

DicomSeries ReadDicom(const std::string& path, bool, DicomValues) {
  throw NoDicom(path);
}

std::vector<DicomSeries> ReadDicomSeries(const std::string& path, bool,
                                         DicomValues) {
  throw NoDicom(path);
}

DicomSeries ReadDicomSource(const ByteSource& in, bool, DicomValues) {
  throw NoDicom(in.name());
}

std::string ReadWholeSource(const ByteSource& in) { throw NoDicom(in.name()); }

// The stream owns its State through a unique_ptr, whose deleter needs a complete type. This empty
// definition must therefore stand before the constructor and destructor below.
struct DicomFileStream::State {};

DicomFileStream::DicomFileStream(const std::string& path, bool, DicomValues) {
  throw NoDicom(path);
}

DicomFileStream::~DicomFileStream() = default;

const std::vector<DicomSeries>& DicomFileStream::series() const {
  // The constructor throws, so no stream exists to call this on, but the function must still
  // return a reference. A static vector gives it something that outlives the call.
  static const std::vector<DicomSeries> none;
  return none;
}

std::vector<Frame> DicomFileStream::NextFrames(DicomFileInfo*) { return {}; }

bool IsDicomFolderName(const std::string&) { return false; }

void CheckDicomOutput(const std::string& path) { throw NoDicom(path); }

// Unlike the reading and writing functions, this does not throw: it hands the path back without
// looking at the disk.
std::vector<std::string> DicomOutputFiles(const std::string& path) {
  return {path};
}

std::vector<std::string> DicomInputFiles(const std::string& path) {
  return {path};
}

Frame ReadOneDicomFrame(const std::string& path, bool) { throw NoDicom(path); }

void WriteDicomCapture(const std::string& path, const int16_t*) {
  throw NoDicom(path);
}

void WriteDicom(const std::string& path, const DicomWriteJob&, OutputFile*) {
  throw NoDicom(path);
}

bool EncodingReadsFrames(const DicomWriteJob&) { return false; }

void EncodeDicomCapture(ByteSink& out, const int16_t*) {
  throw NoDicom(out.name());
}

std::string DescribeDicom(const DicomFileInfo&) { return ""; }

}  // namespace vtool
