// SPDX-License-Identifier: BSD-3-Clause
// DICOM in the format table: a file, or a folder of files, that the runs read
// and write whole through dicom/; here, what it takes to read or write one
// frame of it by name.
#include <string>

#include "dicom/dicom.h"
#include "dicom/write.h"
#include "formats/format.h"

namespace vtool {

namespace {

Frame DecodeDicomFrame(const ByteSource& in, bool pad) {
  return OnlyFrame(ReadDicomSource(in, pad, DicomValues::kModality), in.name());
}

}  // namespace

extern const FileFormat kDicomFormat = {
    {".dcm", ".dicom"},
    Holds::kSeries,
    "DICOM, or a folder of them (a sequence)",
    DicomSupported,
    DicomUnsupported,
    DecodeDicomFrame,
    EncodeDicomCapture,
    ReadOneDicomFrame,
    WriteDicomCapture};

}  // namespace vtool
