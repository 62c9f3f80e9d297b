// The DICOM entry points of a build without GDCM (the Windows tool).
#include "dicom_io.h"
#include "dicom_write.h"
#include "tool_error.h"

namespace vtool {

namespace {
ToolError NoDicom(const std::string& path) {
  return FileError(path,
                   "DICOM is not supported by this build (use .raw or .pgm)");
}
}  // namespace

bool DicomSupported() { return false; }

DicomSeries ReadDicom(const std::string& path, bool, DicomValues) {
  throw NoDicom(path);
}

Frame ReadOneDicomFrame(const std::string& path, bool) { throw NoDicom(path); }

void WriteDicomCapture(const std::string& path, const int16_t*) {
  throw NoDicom(path);
}

void WriteDicom(const std::string& path, const DicomWriteJob&) {
  throw NoDicom(path);
}

std::string DescribeDicom(const DicomFileInfo&) { return ""; }

}  // namespace vtool
