// SPDX-License-Identifier: BSD-3-Clause
// Writing frames as DICOM: a derived image of a DICOM input, keeping its
// patient, study and equipment attributes, or a secondary capture.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dicom/dicom.h"
#include "files/output_file.h"

namespace vtool {

// Where the value of an output pixel came from in its source frame, as the
// geometric steps (rotate, mirror, move) put it: for output column C and
// row R, source column cc C + cr R + c0 and source row rc C + rr R + r0.
// The written geometry follows it, so that every pixel keeps its place in
// the patient.
struct PixelMap {
  int64_t cc = 1, cr = 0, c0 = 0;
  int64_t rc = 0, rr = 1, r0 = 0;
  bool operator==(const PixelMap&) const = default;
};

// The map of b's output through a's: a run of a, then b.
constexpr PixelMap Then(const PixelMap& a, const PixelMap& b) {
  return {a.cc * b.cc + a.cr * b.rc,        a.cc * b.cr + a.cr * b.rr,
          a.cc * b.c0 + a.cr * b.r0 + a.c0, a.rc * b.cc + a.rr * b.rc,
          a.rc * b.cr + a.rr * b.rr,        a.rc * b.c0 + a.rr * b.r0 + a.r0};
}

// A frame that a step reads besides its input: frame `frame` of a DICOM
// input (the mask of `sub --mask-frame`, or the file of `--with`).
struct DicomSecondFrame {
  const DicomSeries* series = nullptr;
  size_t frame = 0;
  bool mask = false;  // subtracted as a mask, rather than a second source
};

// The part of every frame that is written: all of it, or the rectangle
// that a --pad input's smaller picture takes after the steps.
struct FrameRegion {
  int x0 = 0, y0 = 0, columns = IMG_SIDE, rows = IMG_SIDE;
};

struct DicomWriteJob {
  std::vector<const int16_t*> frames;  // the results, in input order
  // The input whose frames these are; null, or no files, for a non-DICOM
  // input.
  const DicomSeries* source = nullptr;
  std::string command;             // Derivation Description: what made them
  std::vector<std::string> notes;  // per frame, added to it (may be empty)
  bool values_stored = false;      // the frames hold the input's stored values
  std::string compress;            // "", "jpeg-ls" or "rle"
  PixelMap geometry;               // of every frame alike
  // How the frames were made, for a reader who looks it up: each step's
  // operation ("sub", "smooth"), coded in the Derivation Code Sequence, and
  // a label of them ("SUB mask 1") for the Series Description.
  std::vector<std::string> operations;
  std::string series_label;
  // The second frames the steps read, each referenced with its purpose.
  std::vector<DicomSecondFrame> seconds;
  // The shift of the second frame of the first step (sub, avg), per frame,
  // and the radius of the search that chose it (0: the shift was given).
  std::vector<int32_t> shift_dx, shift_dy;
  int32_t shift_radius = 0;
  FrameRegion region;  // geometry's (0, 0) is its top left
  // For a folder output, the results may instead come one at a time, so
  // that they are never all held: next_frame(i) for i = 0 .. frame_count -
  // 1 in turn, each valid until the next call, and frames stays empty. A
  // window made from the pixels is then each file's own.
  std::function<const int16_t*(size_t i)> next_frame;
  size_t frame_count = 0;
};

// A name that a DICOM output takes as a folder: one ending in a slash, or an
// existing folder.
bool IsDicomFolderName(const std::string& path);

// Before any work: throws naming path if it cannot take a DICOM output (a
// folder name that is a file, or a file name that is a folder, FIFO or
// device, or a folder holding something other than a file under a name its
// files take).
void CheckDicomOutput(const std::string& path);

// The existing files that a DICOM output may replace: the file, or those of
// a folder under the names its files take (IM00001.dcm on).
std::vector<std::string> DicomOutputFiles(const std::string& path);

// A .dcm file, or a folder (a name ending in a slash, or an existing folder)
// of one file per frame. Every file goes through an OutputFile (a temporary
// file beside it, renamed over it when complete); the files of a folder are
// committed only once all are written, and nothing is left behind on
// failure.
// made: for a file name, the output's temporary file when the caller made it
// before the work; null makes one here.
void WriteDicom(const std::string& path, const DicomWriteJob& job,
                OutputFile* made = nullptr);

// True when the stored values of job's files take an offset chosen from the
// least value of all its frames (a source class without rescale, whose
// values are unsigned): such a job has its frames, not next_frame.
bool EncodingReadsFrames(const DicomWriteJob& job);

// A frame as a one-frame DICOM secondary capture, into a sink from offset 0.
void EncodeDicomCapture(ByteSink& out, const int16_t* frame);

}  // namespace vtool
