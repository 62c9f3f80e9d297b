// SPDX-License-Identifier: BSD-3-Clause
#include "run/dicom_stream.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/write.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/raw.h"
#include "run/in_memory_run.h"
#include "run/sequence.h"
#include "run/workers.h"

namespace vtool {

bool StreamsDicom(const Invocation& inv) {
  const FileFormat& out = FormatOf(inv.output);
  if (FormatOf(inv.inputs[0]).holds != Holds::kSeries || !inv.preview.empty())
    return false;
  if (out.holds == Holds::kSeries ? !IsDicomFolderName(inv.output)
                                  : out.holds != Holds::kRawFrames)
    return false;
  for (const Step& s : inv.steps)
    if (s.mask_frame >= 0 || s.auto_shift > 0) return false;
  return true;
}

void RunDicomStream(const Invocation& inv) {
  // A .raw output's temporary file exists before anything is read; a
  // folder's files are made as their frames come.
  const bool to_folder = FormatOf(inv.output).holds == Holds::kSeries;
  std::unique_ptr<OutputFile> output;
  if (!to_folder) output = std::make_unique<OutputFile>(inv.output);

  const std::string& input = inv.inputs[0];
  DicomFileStream in(input, inv.pad, ValuesOf(inv));
  DicomSeries source;  // what the files say, and where each frame is
  source.files = in.files();
  for (size_t file = 0; file < source.files.size(); ++file)
    for (int64_t f = 0; f < source.files[file].frames; ++f) {
      source.file_of_frame.push_back(static_cast<int>(file));
      source.frame_in_file.push_back(f);
    }
  const size_t n = source.file_of_frame.size();

  std::vector<DicomSeries> seconds(inv.steps.size());
  std::vector<const int16_t*> second(inv.steps.size(), nullptr);
  for (size_t i = 0; i < inv.steps.size(); ++i) {
    const Step& s = inv.steps[i];
    if (s.with.empty()) continue;
    seconds[i] = LoadFrames(s.with, inv);
    if (seconds[i].frames.size() != 1)
      throw FileError(s.with, "holds " +
                                  std::to_string(seconds[i].frames.size()) +
                                  " frames; a second frame is one frame");
    second[i] = seconds[i].frames[0].data();
  }

  const bool progress = isatty(fileno(stderr)) != 0;
  const double start = Now();
  double drawn = start;
  std::vector<Frame> frames;  // the current file's
  size_t in_file = 0;
  Frame result(IMG_PIXELS), scratch(IMG_PIXELS);
  int32_t align_case = -1;
  // Result i, for i = 0 .. n - 1 in turn.
  auto next = [&](size_t i) -> const int16_t* {
    while (in_file == frames.size()) {
      frames = in.NextFrames();
      in_file = 0;
    }
    const int32_t c = ApplySteps(inv.steps, second, frames[in_file++].data(),
                                 result.data(), scratch.data());
    if (i == 0) align_case = c;
    const double now = Now();
    if (progress && (now - drawn >= 0.1 || i + 1 == n)) {
      DrawProgress(static_cast<int64_t>(i + 1), static_cast<int64_t>(n),
                   now - start);
      drawn = now;
    }
    return result.data();
  };

  if (to_folder) {
    DicomWriteJob job = DerivedJob(inv, &source);
    job.next_frame = next;
    job.frame_count = n;
    WriteDicom(inv.output, job);
  } else {
    for (size_t i = 0; i < n; ++i)
      WriteRawFrame(*output, static_cast<int64_t>(i), next(i));
    output->Commit();
  }
  if (progress) fputc('\n', stderr);
  // A fixed shift gives every frame the same case: one line says it.
  if (align_case >= 0)
    printf("alignment case %d (%s)\n", align_case, AlignName(align_case));
}

}  // namespace vtool
