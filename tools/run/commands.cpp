// SPDX-License-Identifier: BSD-3-Clause
#include "run/commands.h"

#include <stdio.h>

#ifdef _WIN32
#include <io.h>
// The Windows names of the two calls with which RunSteps asks whether stderr is a terminal.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <utility>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/write.h"
#include "files/file_identity.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/png.h"
#include "formats/preview.h"
#include "formats/raw.h"
#include "run/dicom_stream.h"
#include "run/frame_stats.h"
#include "run/in_memory_run.h"
#include "run/output_checks.h"
#include "run/sequence.h"

namespace vtool {

namespace {

// Every output is checked before any work: a format that this build
// writes, no file it may replace that the run reads (by identity, a
// folder's files included, unless the user asked for it), not the other
// output, and nothing but a file to replace (or, for DICOM, a folder of
// files).
void CheckOutputs(const Invocation& inv) {
  const ReadFiles read = InputIdentities(inv);
  for (const std::string* path : {&inv.output, &inv.preview}) {
    // An empty path is an output that was not asked for, so a run with only one of the two passes.
    if (path->empty()) continue;
    const FileFormat& format = FormatOf(*path);
    // Formats are told apart by address, so FormatOf must return the shared kPngFormat object
    // itself and not a copy.
    if (path == &inv.preview && &format != &kPngFormat)
      throw FileError(*path, "a preview is a .png picture");
    if (!CanWrite(format)) throw Unsupported(*path, format);
    const bool series = format.holds == Holds::kSeries;
    std::vector<std::string> written;
    // One DICOM name can stand for many files, and each is compared with the files read; another
    // format writes just the file named.
    if (series)
      written = DicomOutputFiles(*path);
    else
      written.push_back(*path);
    for (const std::string& file : written)
      CheckNotRead(read, file, *path, inv);
    if (series) {
      CheckDicomOutput(*path);
    } else {
      CheckReplaceable(*path);
    }
  }
  if (inv.each_series) {
    // Each series goes to a sub-folder of its own, known once it is read.
    if (FormatOf(inv.inputs[0]).holds != Holds::kSeries)
      throw FileError(inv.inputs[0],
                      "--each-series takes a DICOM file or folder");
    // A single DICOM file also counts as kSeries, so the name itself must be that of a folder too.
    if (FormatOf(inv.output).holds != Holds::kSeries ||
        !IsDicomFolderName(inv.output))
      throw FileError(inv.output,
                      "--each-series writes each series to a folder of its "
                      "own: name a folder (-o DIR/)");
    if (!inv.preview.empty())
      throw FileError(inv.preview,
                      "a preview shows one frame; --each-series writes "
                      "several series");
  } else if (!inv.output.empty() &&
             FormatOf(inv.output).holds == Holds::kSeries) {
    // Called here only to throw before any work. The DICOM runs call it again to get the list of
    // earlier files that they remove at the end. With --each-series the folders are not known yet,
    // and RunEachSeries makes this check for each one.
    CheckEarlierSeries(inv.output, inv, read);
  }
  if (!inv.output.empty() && !inv.preview.empty() &&
      SameTarget(inv.output, inv.preview))
    throw FileError(inv.preview,
                    "is also the output (-o): the preview would replace it");
}

// A negative case means that no step had an alignment case to report, and nothing is printed.
void PrintAlignCase(int32_t align_case) {
  if (align_case >= 0)
    printf("alignment case %d (%s)\n", align_case, AlignName(align_case));
}

}  // namespace

void RunSteps(const Invocation& inv) {
  CheckOutputs(inv);
  // Streaming must be asked first: RunsInMemory is true for every DICOM input or output, so it
  // would also take the runs that can stream, such as a DICOM folder to .raw with one rotate step.
  // What passes both tests has neither a DICOM input nor a DICOM output.
  if (StreamsDicom(inv)) return RunDicomStream(inv);
  if (RunsInMemory(inv)) return RunInMemory(inv);
  const FileFormat& input_format = FormatOf(inv.inputs[0]);
  const InputFile input(inv.inputs[0]);
  const int64_t frames = input_format.holds == Holds::kRawFrames
                             ? RawFrameCount(input.name(), input.size())
                             : 1;
  if (frames > 1) {
    if (FormatOf(inv.output).holds != Holds::kRawFrames)
      throw FileError(inv.output, "a sequence of " + std::to_string(frames) +
                                      " frames is written only as .raw");
    if (!inv.preview.empty())
      throw FileError(inv.preview, "a preview shows one frame, " +
                                       input.name() + " holds " +
                                       std::to_string(frames));
  }
  // Both outputs' temporary files exist before anything is read: a folder
  // that cannot take one fails here, and nothing is committed until both
  // are written.
  OutputFile output(inv.output);
  std::unique_ptr<OutputFile> preview;
  if (!inv.preview.empty()) preview = std::make_unique<OutputFile>(inv.preview);

  // second has one entry per step, null where the step reads no other file, so that it can be
  // indexed like inv.steps. Its pointers lead into seconds, whose space is reserved for the
  // largest possible count: push_back then never moves the frames already pointed to.
  std::vector<Frame> seconds;
  std::vector<const int16_t*> second;
  seconds.reserve(inv.steps.size());
  for (const Step& s : inv.steps) {
    if (s.with.empty()) {
      second.push_back(nullptr);
    } else {
      seconds.push_back(ReadFrame(s.with, inv.pad));
      second.push_back(seconds.back().data());
    }
  }

  if (frames > 1) {
    // The job borrows input and output by pointer; both must live until ProcessSequence returns.
    SequenceJob job;
    job.input = &input;
    job.output = &output;
    job.frames = frames;
    job.steps = inv.steps;
    job.second = second;
    job.threads = inv.threads;
    job.progress = isatty(fileno(stderr)) != 0;
    const SequenceReport r = ProcessSequence(job);
    // An error in the sequence leaves by exception before this line, so a partly written output is
    // not committed.
    output.Commit();
    PrintAlignCase(r.align_case);
    // The timing goes to stderr, apart from the alignment case on stdout. 300 frames in 2 s print
    // 150.0 frames/s; a run too short to measure prints 0.0 instead of dividing by zero.
    fprintf(stderr, "%lld frames in %.2f s, %.1f frames/s on %d threads\n",
            static_cast<long long>(frames), r.seconds,
            r.seconds > 0 ? static_cast<double>(frames) / r.seconds : 0.0,
            r.threads);
    return;
  }

  const Frame src = input_format.decode(input, inv.pad);
  Frame dst(IMG_PIXELS), scratch(IMG_PIXELS);
  const int32_t align_case =
      ApplySteps(inv.steps, second, src.data(), dst.data(), scratch.data());
  FormatOf(inv.output).encode(output, dst.data());
  if (preview) EncodePngRgb(*preview, RenderPreview(dst.data(), inv.window));
  // Both files are encoded by now, so a failed preview also keeps the output from being committed.
  // Keep the encoding of both above the first Commit.
  output.Commit();
  if (preview) preview->Commit();
  PrintAlignCase(align_case);
}

// Prints a line for each frame of the inputs, in the order given. An error ends the loop, but the
// lines printed before it stand.
void RunInfo(const Invocation& inv) {
  for (const std::string& name : inv.inputs) {
    const FileFormat& format = FormatOf(name);
    if (format.holds == Holds::kSeries) {  // a file or a folder of them
      PrintDicomInfo(name, inv);
      continue;
    }
    const InputFile in(name);
    if (format.holds != Holds::kRawFrames) {
      // The decoded frame and the formatted text are temporaries that live until the end of this
      // statement, so the pointers into them hold for printf.
      printf(
          "%s: %s\n", name.c_str(),
          FormatStats(ComputeStats(format.decode(in, inv.pad).data())).c_str());
      continue;
    }
    const int64_t frames = RawFrameCount(name, in.size());
    // One buffer serves the whole sequence, so memory does not grow with the number of frames.
    Frame frame(IMG_PIXELS);
    for (int64_t i = 0; i < frames; ++i) {
      ReadRawFrame(in, i, frame.data());
      const std::string stats = FormatStats(ComputeStats(frame.data()));
      if (frames == 1) {
        printf("%s: %s\n", name.c_str(), stats.c_str());
      } else {
        printf("%s: frame %lld of %lld: %s\n", name.c_str(),
               static_cast<long long>(i + 1), static_cast<long long>(frames),
               stats.c_str());
      }
    }
  }
}

namespace {

// The index of the frame a preview shows: --frame N (1-based) of a
// sequence, or the only frame.
size_t PreviewFrame(const std::string& name, int64_t frames, int frame) {
  const std::string n = std::to_string(frames);
  // 0 stands for no --frame, which is enough only when there is exactly one frame; an empty input
  // is refused here as well. Otherwise, of 5 frames, --frame 3 gives index 2 and --frame 6 throws.
  if (frame == 0) {
    if (frames != 1)
      throw FileError(name, "a preview shows one frame, it holds " + n +
                                "; --frame N picks one, 1 .. " + n);
    return 0;
  }
  if (frame > frames)
    throw FileError(name, "--frame " + std::to_string(frame) +
                              ", but it holds " + n + " frame(s), 1 .. " + n);
  return static_cast<size_t>(frame - 1);
}

}  // namespace

void RunPreview(const Invocation& inv) {
  CheckOutputs(inv);
  const std::string& name = inv.inputs[0];
  const FileFormat& format = FormatOf(name);
  Frame frame;
  // Stays null unless the input is DICOM. It points into s.files, so s is declared out here to
  // outlive the branch that fills it.
  const DicomFileInfo* file = nullptr;
  DicomSeries s;
  std::unique_ptr<OutputFile> preview;
  if (format.holds == Holds::kSeries) {  // a file or a folder of them
    preview = std::make_unique<OutputFile>(inv.preview);
    s = LoadFrames(name, inv);
    const size_t i =
        PreviewFrame(name, static_cast<int64_t>(s.frames.size()), inv.frame);
    // Only the pixels are moved out of s; s.files stays as it was, and file can point into it.
    frame = std::move(s.frames[i]);
    file = &s.files[static_cast<size_t>(s.file_of_frame[i])];
  } else {
    const InputFile in(name);
    preview = std::make_unique<OutputFile>(inv.preview);
    if (format.holds == Holds::kRawFrames) {
      const int64_t frames = RawFrameCount(name, in.size());
      frame.resize(IMG_PIXELS);
      ReadRawFrame(in,
                   static_cast<int64_t>(PreviewFrame(name, frames, inv.frame)),
                   frame.data());
    } else {
      // Called for its check alone: a single picture takes no --frame or --frame 1, and throws on
      // a higher number.
      PreviewFrame(name, 1, inv.frame);
      frame = format.decode(in, inv.pad);
    }
  }
  std::string note;
  if (inv.window_given)
    note = "window " + std::to_string(inv.window.lo) + ".." +
           std::to_string(inv.window.hi) + " from --window";
  // The levels come from --window if it was given, and otherwise from DefaultLevels, which also
  // gets note to fill in.
  const GrayLevels levels =
      inv.window_given
          ? LevelsOf(inv.window)
          : DefaultLevels(frame.data(), file, inv.values_stored, &note);
  EncodePngRgb(*preview, RenderPreview(frame.data(), levels));
  preview->Commit();
  // Printed after the commit, so the line appears only for a preview that was put in place.
  printf("%s\n", note.c_str());
}

}  // namespace vtool
