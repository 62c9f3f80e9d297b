// SPDX-License-Identifier: BSD-3-Clause
#include "run/in_memory_run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <direct.h>
#define mkdir(path, mode) _mkdir(path)
#endif

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/tool_error.h"
#include "dicom/series.h"
#include "dicom/write.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/png.h"
#include "formats/preview.h"
#include "formats/raw.h"
#include "run/frame_stats.h"
#include "run/log_scale.h"
#include "run/mask_shift.h"
#include "run/output_checks.h"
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

// What the steps were, which frames they read and the shift given to the
// first, for the derived files to say (a shift a search finds is the
// caller's to set).
void DescribeForDicom(const Invocation& inv, const DicomSeries& source,
                      const std::vector<DicomSeries>& seconds, size_t n,
                      DicomWriteJob* job) {
  for (size_t i = 0; i < inv.steps.size(); ++i) {
    const Step& s = inv.steps[i];
    job->operations.push_back(InfoOf(s.op).name);
    const bool mask = s.op == Op::kSub;
    if (s.mask_frame >= 0)
      job->seconds.push_back(
          {&source, static_cast<size_t>(s.mask_frame), mask});
    else if (!s.with.empty())
      job->seconds.push_back({&seconds[i], 0, mask});
  }
  job->series_label = SeriesLabel(inv.steps);
  if (inv.steps.empty() || !Takes(inv.steps[0].op, kArgSecondFrame)) return;
  const Step& first = inv.steps[0];
  job->shift_radius = first.auto_shift;
  job->shift_dx.assign(n, first.dx);
  job->shift_dy.assign(n, first.dy);
}

// A --pad input of another size: its picture is written back at its own
// size, where the steps put it, and a picture cut to 512 x 512 says so.
void FitPicture(const DicomSeries& source, DicomWriteJob* job) {
  if (source.files.empty()) return;
  const DicomFileInfo& file = source.files[0];  // a series has one size
  if (file.columns == IMG_SIDE && file.rows == IMG_SIDE) return;
  const int64_t width = std::min<int64_t>(file.columns, IMG_SIDE);
  const int64_t height = std::min<int64_t>(file.rows, IMG_SIDE);
  if (width < file.columns || height < file.rows)
    job->command += "; picture of " + std::to_string(file.columns) + " x " +
                    std::to_string(file.rows) + " cut to its top-left " +
                    std::to_string(width) + " x " + std::to_string(height) +
                    " (--pad)";
  // The output pixels whose source lies in the picture: a rectangle, as
  // the steps only turn, mirror and move.
  const PixelMap& m = job->geometry;
  int64_t x0 = IMG_SIDE, y0 = IMG_SIDE, x1 = -1, y1 = -1;
  for (int64_t r = 0; r < IMG_SIDE; ++r)
    for (int64_t c = 0; c < IMG_SIDE; ++c) {
      const int64_t sc = m.cc * c + m.cr * r + m.c0;
      const int64_t sr = m.rc * c + m.rr * r + m.r0;
      if (sc < 0 || sc >= width || sr < 0 || sr >= height) continue;
      x0 = std::min(x0, c);
      y0 = std::min(y0, r);
      x1 = std::max(x1, c);
      y1 = std::max(y1, r);
    }
  if (x1 < 0) return;  // moved out of the frame: the frame is what is left
  job->region = {static_cast<int>(x0), static_cast<int>(y0),
                 static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1)};
  job->geometry = Then(m, PixelMap{1, 0, x0, 0, 1, y0});
}

// output: the temporary file made before the work, null only for a DICOM
// folder (WriteDicom makes one per file).
// seconds: the file each step read its second frame from (empty for none).
void WriteFrames(const Invocation& inv, const std::string& out,
                 const DicomSeries& source,
                 const std::vector<DicomSeries>& seconds,
                 const std::vector<FrameResult>& results, OutputFile* output) {
  const FileFormat& format = FormatOf(out);
  const size_t n = results.size();
  if (format.holds == Holds::kSeries) {
    DicomWriteJob job = DerivedJob(inv, source, seconds, n);
    const bool found = !inv.steps.empty() && inv.steps[0].auto_shift > 0;
    for (size_t i = 0; i < n; ++i) {
      const FrameResult& r = results[i];
      job.frames.push_back(r.frame.data());
      job.notes.push_back(!found ? ""
                                 : "shift dx " + std::to_string(r.shift.dx) +
                                       " dy " + std::to_string(r.shift.dy));
      if (!found) continue;
      job.shift_dx[i] = r.shift.dx;
      job.shift_dy[i] = r.shift.dy;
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

DicomWriteJob DerivedJob(const Invocation& inv, const DicomSeries& source,
                         const std::vector<DicomSeries>& seconds, size_t n) {
  DicomWriteJob job;
  job.source = &source;
  // Logarithms are no stored values: the input's rescale does not apply.
  job.values_stored =
      inv.values_stored && (inv.steps.empty() || !inv.steps[0].log);
  job.compress = inv.compress;
  job.command = "veldarin";
  job.geometry = GeometryOf(inv.steps);
  for (size_t i = 0; i < inv.steps.size(); ++i)
    job.command += (i == 0 ? " " : " + ") + Describe(inv.steps[i]);
  FitPicture(source, &job);
  DescribeForDicom(inv, source, seconds, n, &job);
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

// The stats of frame `frame` of a file whose picture is not 512 x 512, at
// its own size, as the decoder counted them.
std::string PictureLine(const DicomFileInfo& file, int64_t frame) {
  size_t at = 0;
  for (int64_t f = 0; f < frame && at != std::string::npos; ++f) {
    at = file.picture_stats.find(';', at);
    if (at != std::string::npos) ++at;
  }
  char lo[16] = "", hi[16] = "";
  long long blank = 0;
  unsigned long crc = 0;
  if (at == std::string::npos ||
      sscanf(file.picture_stats.c_str() + at, "%15s %15s %lld %lu", lo, hi,
             &blank, &crc) != 4)
    throw FileError(file.path, "the decoder gave no statistics of frame " +
                                   std::to_string(frame + 1));
  char text[192];
  if (strcmp(lo, "none") == 0)
    snprintf(text, sizeof text,
             "%d x %d, min none, max none, blank %lld, crc32 %08lx",
             file.columns, file.rows, blank, crc);
  else
    snprintf(text, sizeof text,
             "%d x %d, min %s, max %s, blank %lld, crc32 %08lx", file.columns,
             file.rows, lo, hi, blank, crc);
  return text;
}

// --pad cuts a larger picture to 512 x 512: never silently.
void WarnIfCut(const DicomSeries& s) {
  for (const DicomFileInfo& file : s.files)
    if (file.columns > IMG_SIDE || file.rows > IMG_SIDE) {
      fprintf(stderr,
              "veldarin: warning: %s: picture of %d x %d cut to its "
              "top-left 512 x 512 (--pad)\n",
              file.path.c_str(), file.columns, file.rows);
      return;  // a series has one size
    }
}

DicomSeries LoadSecondFrame(const std::string& path, const Invocation& inv,
                            const DicomSeries& input) {
  DicomSeries s = LoadFrames(path, inv);
  CheckSamePatient(input, s, path);
  WarnIfCut(s);
  if (s.frames.size() != 1)
    throw FileError(path, "holds " + std::to_string(s.frames.size()) +
                              " frames; a second frame is one frame");
  return s;
}

void PrintDicomInfo(const std::string& path, const Invocation& inv) {
  // Any size is read (a picture's own statistics come from the decoder);
  // --pad shows the frames as the operations would hold them.
  const std::vector<DicomSeries> all =
      ReadDicomSeries(path, true, ValuesOf(inv));
  if (all.size() > 1)
    printf("%s: %zu series:%s\n", path.c_str(), all.size(),
           ListSeries(all).c_str());
  for (const DicomSeries& s : all) {
    const size_t n = s.frames.size();
    for (size_t i = 0; i < n; ++i) {
      const DicomFileInfo& file =
          s.files[static_cast<size_t>(s.file_of_frame[i])];
      std::string where = file.path;
      if (n > 1)
        where +=
            ": frame " + std::to_string(i + 1) + " of " + std::to_string(n);
      const bool own = file.columns == IMG_SIDE && file.rows == IMG_SIDE;
      const std::string stats =
          own || inv.pad ? FormatStats(ComputeStats(s.frames[i].data()))
                         : PictureLine(file, s.frame_in_file[i]);
      printf("%s: %s; %s\n", where.c_str(), stats.c_str(),
             DescribeDicom(file).c_str());
    }
  }
}

// The steps over one series of the input, into out.
void RunSeries(const Invocation& inv, DicomSeries in, const std::string& out,
               OutputFile* output, OutputFile* preview) {
  const std::string& input = inv.inputs[0];
  const size_t n = in.frames.size();
  WarnIfCut(in);
  // The mask is a frame of the input: both go to the scale here.
  if (!inv.steps.empty() && inv.steps[0].log)
    SeriesToLogScale(&in, inv.values_stored);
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
      seconds[i] = LoadSecondFrame(s.with, inv, in);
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
  WriteFrames(inv, out, in, seconds, results, output);
  if (preview) preview->Commit();
}

void RunInMemory(const Invocation& inv) {
  // The outputs' temporary files exist before anything is read (a DICOM
  // folder's files are made once the frames are known).
  std::unique_ptr<OutputFile> output, preview;
  if (FormatOf(inv.output).holds != Holds::kSeries ||
      !IsDicomFolderName(inv.output))
    output = std::make_unique<OutputFile>(inv.output);
  if (!inv.preview.empty()) preview = std::make_unique<OutputFile>(inv.preview);
  const ReadFiles read = InputIdentities(inv);
  const EarlierFiles earlier = inv.each_series
                                   ? EarlierFiles()
                                   : CheckEarlierSeries(inv.output, inv, read);

  const std::string& input = inv.inputs[0];
  if (!inv.each_series) {
    RunSeries(inv, LoadFrames(input, inv), inv.output, output.get(),
              preview.get());
    RemoveEarlier(earlier);
    return;
  }
  std::vector<DicomSeries> all = ReadDicomSeries(input, inv.pad, ValuesOf(inv));
  RunEachSeries(inv, all, read, [&](size_t i, const std::string& folder) {
    RunSeries(inv, std::move(all[i]), folder, nullptr, nullptr);
  });
}

void RunEachSeries(const Invocation& inv, const std::vector<DicomSeries>& all,
                   const ReadFiles& read,
                   const std::function<void(size_t, const std::string&)>& run) {
  // One series at a time, each into a folder of its own: all are checked,
  // and every folder, before the first is written.
  const std::string& input = inv.inputs[0];
  std::vector<std::string> folders;
  std::vector<EarlierFiles> earliers;
  for (size_t i = 0; i < all.size(); ++i) {
    CheckOneSeries(all[i], input);
    folders.push_back(
        SeriesFolder(inv.output, all[i].files[0].series_instance_uid, i));
    for (const std::string& file : DicomOutputFiles(folders.back()))
      CheckNotRead(read, file, folders.back(), inv);
    CheckDicomOutput(folders.back());
    earliers.push_back(CheckEarlierSeries(folders.back(), inv, read));
  }
  // The folder of the series' folders; a new one goes again if the first
  // series fails.
  const bool made = mkdir(inv.output.c_str(), 0777) == 0;
  if (!made && errno != EEXIST)
    throw FileError(inv.output,
                    std::string("cannot make the folder: ") + strerror(errno));
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& uid = all[i].files[0].series_instance_uid;
    fprintf(stderr, "veldarin: series %s -> %s\n",
            uid.empty() ? "(no Series Instance UID)" : uid.c_str(),
            folders[i].c_str());
    try {
      run(i, folders[i]);
    } catch (...) {
      if (made && i == 0) rmdir(inv.output.c_str());
      throw;
    }
    RemoveEarlier(earliers[i]);
  }
}

}  // namespace vtool
