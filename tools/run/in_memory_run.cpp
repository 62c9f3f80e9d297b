// SPDX-License-Identifier: BSD-3-Clause
#include "run/in_memory_run.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/tool_error.h"
#include "dicom/write.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/png.h"
#include "formats/preview.h"
#include "formats/raw.h"
#include "run/frame_stats.h"
#include "run/mask_shift.h"
#include "run/workers.h"

namespace vtool {

namespace {

// Frames of a raw input held at once (2 GiB).
constexpr int64_t kMaxRawFrames = 4096;

struct FrameResult {
  Frame frame;
  ShiftMatch shift;
  int32_t align_case = -1;
};

// Where the steps take each pixel; the second frame of sub and avg is
// moved onto the first, whose geometry the result keeps.
PixelMap GeometryOf(const std::vector<Step>& steps) {
  constexpr int64_t last = IMG_SIDE - 1;
  PixelMap map;
  for (const Step& s : steps) {
    if (s.op == Op::kRotate)  // dst(R, C) = src(511 - C, R)
      map = Then(map, PixelMap{0, 1, 0, -1, 0, last});
    else if (s.op == Op::kMirror)  // dst(R, C) = src(R, 511 - C)
      map = Then(map, PixelMap{-1, 0, last, 0, 1, 0});
    else if (s.op == Op::kMove)  // dst(R, C) = src(R - dy, C - dx)
      map = Then(map, PixelMap{1, 0, -s.dx, 0, 1, -s.dy});
  }
  return map;
}

// output: the temporary file made before the work, null only for a DICOM
// folder (WriteDicom makes one per file).
void WriteFrames(const Invocation& inv, const DicomSeries& source,
                 const std::vector<FrameResult>& results, OutputFile* output) {
  const std::string& out = inv.output;
  const FileFormat& format = FormatOf(out);
  const size_t n = results.size();
  if (format.holds == Holds::kSeries) {
    DicomWriteJob job = DerivedJob(inv, &source);
    for (const FrameResult& r : results) {
      job.frames.push_back(r.frame.data());
      job.notes.push_back(inv.steps.empty() || inv.steps[0].auto_shift == 0
                              ? ""
                              : "shift dx " + std::to_string(r.shift.dx) +
                                    " dy " + std::to_string(r.shift.dy));
    }
    WriteDicom(out, job, output);
    return;
  }
  if (format.holds != Holds::kRawFrames) {
    if (n != 1)
      throw FileError(out, "a sequence of " + std::to_string(n) +
                               " frames is written only as .raw or DICOM");
    format.encode(*output, results[0].frame.data());
    output->Commit();
    return;
  }
  for (size_t i = 0; i < n; ++i)
    WriteRawFrame(*output, static_cast<int64_t>(i), results[i].frame.data());
  output->Commit();
}

}  // namespace

DicomWriteJob DerivedJob(const Invocation& inv, const DicomSeries* source) {
  DicomWriteJob job;
  job.source = source;
  job.values_stored = inv.values_stored;
  job.compress = inv.compress;
  job.command = "veldarin";
  job.geometry = GeometryOf(inv.steps);
  for (size_t i = 0; i < inv.steps.size(); ++i)
    job.command += (i == 0 ? " " : " + ") + Describe(inv.steps[i]);
  return job;
}

bool RunsInMemory(const Invocation& inv) {
  if (FormatOf(inv.inputs[0]).holds == Holds::kSeries ||
      FormatOf(inv.output).holds == Holds::kSeries)
    return true;
  for (const Step& s : inv.steps) {
    if (s.mask_frame >= 0 || s.auto_shift > 0) return true;
    if (!s.with.empty() && FormatOf(s.with).holds == Holds::kSeries)
      return true;
  }
  return false;
}

DicomSeries LoadFrames(const std::string& path, const Invocation& inv) {
  const FileFormat& format = FormatOf(path);
  if (format.holds == Holds::kSeries)
    return ReadDicom(path, inv.pad, ValuesOf(inv));
  DicomSeries s;
  if (format.holds != Holds::kRawFrames) {
    s.frames.push_back(ReadFrame(path, inv.pad));
    return s;
  }
  const InputFile in(path);
  const int64_t n = RawFrameCount(path, in.size());
  if (n > kMaxRawFrames)
    throw FileError(path, std::to_string(n) + " frames; at most " +
                              std::to_string(kMaxRawFrames) +
                              " are held for a mask or a DICOM output");
  for (int64_t i = 0; i < n; ++i) {
    s.frames.emplace_back(IMG_PIXELS);
    ReadRawFrame(in, i, s.frames.back().data());
  }
  return s;
}

DicomSeries LoadSecondFrame(const std::string& path, const Invocation& inv) {
  DicomSeries s = LoadFrames(path, inv);
  if (s.frames.size() != 1)
    throw FileError(path, "holds " + std::to_string(s.frames.size()) +
                              " frames; a second frame is one frame");
  return s;
}

void PrintDicomInfo(const std::string& path, const Invocation& inv) {
  const DicomSeries s = ReadDicom(path, inv.pad, ValuesOf(inv));
  const size_t n = s.frames.size();
  for (size_t i = 0; i < n; ++i) {
    const DicomFileInfo& file =
        s.files[static_cast<size_t>(s.file_of_frame[i])];
    std::string where = file.path;
    if (n > 1)
      where += ": frame " + std::to_string(i + 1) + " of " + std::to_string(n);
    printf("%s: %s; %s\n", where.c_str(),
           FormatStats(ComputeStats(s.frames[i].data())).c_str(),
           DescribeDicom(file).c_str());
  }
}

void RunInMemory(const Invocation& inv) {
  // The outputs' temporary files exist before anything is read (a DICOM
  // folder's files are made once the frames are known).
  std::unique_ptr<OutputFile> output, preview;
  if (FormatOf(inv.output).holds != Holds::kSeries ||
      !IsDicomFolderName(inv.output))
    output = std::make_unique<OutputFile>(inv.output);
  if (!inv.preview.empty()) preview = std::make_unique<OutputFile>(inv.preview);

  const std::string& input = inv.inputs[0];
  const DicomSeries in = LoadFrames(input, inv);
  const size_t n = in.frames.size();
  if (n > 1 && !inv.preview.empty())
    throw FileError(inv.preview, "a preview shows one frame, " + input +
                                     " holds " + std::to_string(n));

  // Second frames: a file named for a step, or frame N of the input.
  std::vector<DicomSeries> seconds(inv.steps.size());
  std::vector<const int16_t*> second(inv.steps.size(), nullptr);
  for (size_t i = 0; i < inv.steps.size(); ++i) {
    const Step& s = inv.steps[i];
    if (s.mask_frame >= 0) {
      if (static_cast<size_t>(s.mask_frame) >= n)
        throw FileError(input, "--mask-frame " + std::to_string(s.mask_frame) +
                                   ", but it holds " + std::to_string(n) +
                                   " frame(s), 0 .. " + std::to_string(n - 1));
      second[i] = in.frames[static_cast<size_t>(s.mask_frame)].data();
    } else if (!s.with.empty()) {
      seconds[i] = LoadSecondFrame(s.with, inv);
      second[i] = seconds[i].frames[0].data();
    }
  }

  std::vector<FrameResult> results(n);
  std::atomic<size_t> next{0};
  auto work = [&](int) {
    Frame scratch(IMG_PIXELS);
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      std::vector<Step> steps = inv.steps;
      FrameResult& r = results[i];
      // Only the first step may search (the command line sees to it): it
      // compares the frame as read with its second frame as read.
      if (!steps.empty() && steps[0].auto_shift > 0) {
        r.shift =
            FindMaskShift(in.frames[i].data(), second[0], steps[0].auto_shift);
        steps[0].dx = r.shift.dx;
        steps[0].dy = r.shift.dy;
      }
      r.frame.resize(IMG_PIXELS);
      r.align_case = ApplySteps(steps, second, in.frames[i].data(),
                                r.frame.data(), scratch.data());
    }
  };
  const int wanted = inv.threads > 0 ? inv.threads : HardwareThreads();
  RunWorkers(static_cast<int>(std::min<size_t>(wanted, n)), work, [] {});

  auto case_text = [](int32_t align_case) {
    return "alignment case " + std::to_string(align_case) + " (" +
           AlignName(align_case) + ")";
  };
  if (inv.steps.empty() || inv.steps[0].auto_shift == 0) {
    // A fixed shift gives every frame the same case: one line says it.
    if (n > 0 && results[0].align_case >= 0)
      printf("%s\n", case_text(results[0].align_case).c_str());
  } else {
    for (size_t i = 0; i < n; ++i) {
      const FrameResult& r = results[i];
      char mean[64] = "no overlap";
      if (r.shift.overlap)
        snprintf(mean, sizeof mean, "mean absolute difference %.3f",
                 static_cast<double>(r.shift.sum) / r.shift.count);
      std::string line = n > 1 ? "frame " + std::to_string(i) + ": " : "";
      line += "shift dx " + std::to_string(r.shift.dx) + " dy " +
              std::to_string(r.shift.dy) + ", " + mean;
      if (r.align_case >= 0) line += ", " + case_text(r.align_case);
      printf("%s\n", line.c_str());
    }
  }

  // The preview is written first and committed last, as for the other runs.
  if (preview)
    EncodePngRgb(*preview, RenderPreview(results[0].frame.data(), inv.window));
  WriteFrames(inv, in, results, output.get());
  if (preview) preview->Commit();
}

}  // namespace vtool
