// SPDX-License-Identifier: BSD-3-Clause
// The DICOM room: DICOM files and folders of them, read (this header) and
// written (write.h) through GDCM where the build has it, and refused with
// one error where it does not (none.cpp). GDCM decodes in a child process
// (decoder_child.h), whose faults never reach the tool. It may use files/
// and base/.
//
// A file of N frames, or a folder of files, is a sequence of frames.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/frame.h"
#include "base/tool_error.h"
#include "files/input_file.h"

namespace vtool {

// What a pixel of a read frame holds: the modality value (stored x slope +
// intercept, Hounsfield units for CT), or the stored value as it is. Padding
// becomes blank either way.
enum class DicomValues { kModality, kStored };

// What one input file says about its pixels; `info` prints it.
struct DicomFileInfo {
  std::string path;
  std::string modality;
  std::string sop_class_uid;
  std::string sop_instance_uid;
  std::string transfer_syntax_uid;
  std::string transfer_syntax_name;
  std::string photometric;
  std::string window_center, window_width;  // as written, empty when absent
  int columns = 0, rows = 0;
  int64_t frames = 0;
  int bits_allocated = 0, bits_stored = 0, high_bit = 0;  // as decoded
  int file_bits_stored = 0;  // Bits Stored as the file gives it
  bool is_signed = false;
  bool has_rescale = false;
  double slope = 1, intercept = 0;
  std::string slope_text, intercept_text;  // as written (or GDCM's default)
  bool has_padding = false, has_padding_limit = false;
  int32_t padding = 0, padding_limit = 0;  // stored values
  bool has_instance_number = false;
  int64_t instance_number = 0;
  std::string voi_function;  // VOI LUT Function as written, empty when absent
  std::string pixel_intensity;  // Pixel Intensity Relationship (LIN, LOG, ...)
  // Who and which series the file belongs to, as written (empty when absent).
  std::string series_instance_uid, series_number, series_description;
  std::string patient_id, patient_name;
  // For a picture other than 512 x 512: per frame, "min max blank crc32" of
  // the picture at its own size (min and max "none" when all is blank),
  // frames separated by ';'. Frames are held at 512 x 512, so only the
  // decoder sees the whole picture.
  std::string picture_stats;
};

// The frames of a DICOM input in sequence order, each with the file it came
// from (an index into files) and its place in that file.
struct DicomSeries {
  std::vector<Frame> frames;
  std::vector<int> file_of_frame;
  std::vector<int64_t> frame_in_file;
  std::vector<DicomFileInfo> files;
};

bool DicomSupported();

// The error of a build without GDCM for a DICOM input or output.
inline ToolError DicomUnsupported(const std::string& path) {
  return FileError(path,
                   "DICOM is not supported by this build (use .raw or .pgm)");
}

// The one frame of a series read where one is needed; throws naming name
// for any other count.
inline Frame OnlyFrame(DicomSeries&& s, const std::string& name) {
  if (s.frames.size() != 1)
    throw FileError(name, "holds " + std::to_string(s.frames.size()) +
                              " frames; one is needed here");
  return std::move(s.frames[0]);
}

// A DICOM file is read whole (GDCM parses it from memory): larger ones are
// refused before anything is allocated.
constexpr int64_t kMaxDicomFileBytes = int64_t{2} << 30;

// All of a source's bytes, after its size is checked against
// kMaxDicomFileBytes; throws naming the source.
std::string ReadWholeSource(const ByteSource& in);

// Reads a DICOM file or every DICOM file in a folder (ordered by Instance
// Number, then file name). Each file is opened as an InputFile (a regular
// file, its size checked) and read through that one descriptor. Throws a
// one-line error naming the file for anything that is not monochrome 8- or
// 16-bit integer pixel data, and for values that do not fit a frame. A
// folder of several series, or a series whose files disagree on the
// patient, picture size or modality, is refused; a folder's files without an
// image (a DICOMDIR, a report) are skipped with a note on stderr.
DicomSeries ReadDicom(const std::string& path, bool pad, DicomValues values);

// Every series of a DICOM file or folder, in the order of their first files
// by name, unchecked (ReadDicom's checks are for the caller).
std::vector<DicomSeries> ReadDicomSeries(const std::string& path, bool pad,
                                         DicomValues values);

// True for a regular file that holds "DICM" after a 128-byte preamble,
// whatever its name; opened without waiting on a FIFO.
bool HasDicomPreamble(const std::string& path);

// A DICOM input read file by file, for runs that hold a few frames at a
// time: what every file says first (its header, read by decoder children in
// parallel before any frame is decoded), grouped into series as
// ReadDicomSeries groups them (files without an image skipped with its
// note), then each file's frames, series after series, decoded a few files
// ahead. Each file's errors are ReadDicom's.
class DicomFileStream {
 public:
  DicomFileStream(const std::string& path, bool pad, DicomValues values);
  ~DicomFileStream();
  DicomFileStream(const DicomFileStream&) = delete;
  DicomFileStream& operator=(const DicomFileStream&) = delete;

  // Every series, unchecked; their frames empty, file_of_frame and
  // frame_in_file filled.
  const std::vector<DicomSeries>& series() const;
  // The frames of the next file, in the order of series(); throws that
  // file's one-line error (one that differs now from its header, too). With
  // said, what the file says as its frames were decoded (a picture of
  // another size's statistics come only then).
  std::vector<Frame> NextFrames(DicomFileInfo* said = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The files a DICOM input names: a file itself, or a folder's DICOM files
// (the ones ReadDicom reads).
std::vector<std::string> DicomInputFiles(const std::string& path);

// The DICOM file that a source holds (a fuzz target's bytes in memory).
DicomSeries ReadDicomSource(const ByteSource& in, bool pad, DicomValues values);

// The frame of a DICOM input that holds exactly one, in modality values.
Frame ReadOneDicomFrame(const std::string& path, bool pad);

// A frame from another format as a one-frame DICOM secondary capture.
void WriteDicomCapture(const std::string& path, const int16_t* frame);

// "CT, 16 bits (14 stored), signed, JPEG 2000 Image Compression
// (1.2.840.10008.1.2.4.91), rescale 1 x + -1024, padding -2000".
std::string DescribeDicom(const DicomFileInfo& info);

}  // namespace vtool
