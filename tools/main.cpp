// veldarin: the six operations on frame files, from the command line.
#include <stdio.h>

#ifdef _WIN32
#include <io.h>
// The Windows runtime spells these two with an underscore; the macros let RunSteps use one
// spelling.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <memory>

#include "command_line.h"
#include "demo/demo.h"
#include "frame_io.h"
#include "frame_stats.h"
#include "in_memory_run.h"
#include "output_file.h"
#include "preview.h"
#include "sequence.h"
#include "tool_error.h"

namespace vtool {

namespace {

// Output names are checked before any work: a known format, and no input
// replaced unless the user asked for it.
void CheckOutput(const Invocation& inv, const std::string& path) {
  // An empty path means that this output was not asked for.
  if (path.empty()) return;
  // Called for its throw on an unknown extension; the result is not needed.
  FormatOf(path);
  // The second frames of sub and avg count as inputs too, so they are gathered with the files
  // named on the command line.
  std::vector<std::string> inputs = inv.inputs;
  for (const Step& s : inv.steps)
    if (!s.with.empty()) inputs.push_back(s.with);
  for (const std::string& in : inputs) {
    if (SameFile(in, path) && !inv.overwrite_input)
      throw FileError(path, "is also an input; --overwrite-input replaces it");
  }
}

void WritePreview(const std::string& path, const int16_t* frame, Window w) {
  // CheckOutput lets every known format pass, so the narrower rule for previews is kept here.
  if (FormatOf(path) != Format::kPng)
    throw FileError(path, "a preview is a .png picture");
  CommitAtomically(path, [&](const std::string& tmp) {
    WritePngRgb(tmp, path, RenderPreview(frame, w));
  });
}

void PrintAlignCase(int32_t align_case) {
  // ApplySteps gives -1 when no sub step ran, and then nothing is printed.
  if (align_case >= 0)
    printf("alignment case %d (%s)\n", align_case, AlignName(align_case));
}

// Checks both output names first, then takes one of three ways: the in-memory run, a raw sequence
// through ProcessSequence, or a single frame handled here.
void RunSteps(const Invocation& inv) {
  CheckOutput(inv, inv.output);
  CheckOutput(inv, inv.preview);
  if (RunsInMemory(inv)) return RunInMemory(inv);
  const std::string& input = inv.inputs[0];

  // seconds owns the pixels and second points into them, with one entry for each step and null
  // where the step takes no second frame. Both must outlive the run. Each second file is read
  // once, even when the steps go over a long sequence.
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

  // Only raw files are counted here; any other input that gets this far is treated as one frame,
  // and ReadFrame refuses it otherwise.
  const int64_t frames =
      FormatOf(input) == Format::kRaw ? RawFrameCount(input) : 1;
  if (frames > 1) {
    // Both refusals come before CommitAtomically, so a wrong request costs no processing and
    // creates no temporary file.
    if (FormatOf(inv.output) != Format::kRaw)
      throw FileError(inv.output, "a sequence of " + std::to_string(frames) +
                                      " frames is written only as .raw");
    if (!inv.preview.empty())
      throw FileError(inv.preview, "a preview shows one frame, " + input +
                                       " holds " + std::to_string(frames));
    SequenceJob job;
    job.input = input;
    job.output = inv.output;
    job.frames = frames;
    job.steps = inv.steps;
    job.second = second;
    job.threads = inv.threads;
    // Progress is shown only when stderr is a terminal, which keeps it out of redirected logs.
    job.progress = isatty(fileno(stderr)) != 0;
    SequenceReport r;
    CommitAtomically(inv.output, [&](const std::string& tmp) {
      // The job keeps output as the user's name for the file but writes to the temporary one. The
      // report is copied out because the lambda returns nothing.
      job.write_to = tmp;
      r = ProcessSequence(job);
    });
    PrintAlignCase(r.align_case);
    fprintf(stderr, "%lld frames in %.2f s, %.1f frames/s on %d threads\n",
            static_cast<long long>(frames), r.seconds,
            r.seconds > 0 ? frames / r.seconds : 0.0, r.threads);
    return;
  }

  const Frame src = ReadFrame(input, inv.pad);
  // ApplySteps needs dst and scratch apart from src and from each other.
  Frame dst(IMG_PIXELS), scratch(IMG_PIXELS);
  const int32_t align_case =
      ApplySteps(inv.steps, second, src.data(), dst.data(), scratch.data());
  // The output is in place before the preview starts, so a preview that fails leaves a finished
  // output behind.
  WriteFrame(inv.output, dst.data());
  if (!inv.preview.empty()) WritePreview(inv.preview, dst.data(), inv.window);
  PrintAlignCase(align_case);
}

void RunInfo(const Invocation& inv) {
  for (const std::string& in : inv.inputs) {
    if (FormatOf(in) == Format::kDicom) {
      PrintDicomInfo(in, inv);
      continue;
    }
    // PGM and PNG hold one picture and go through ReadFrame; raw files are walked below, as they
    // may hold a sequence.
    if (FormatOf(in) != Format::kRaw) {
      printf("%s: %s\n", in.c_str(),
             FormatStats(ComputeStats(ReadFrame(in, inv.pad).data())).c_str());
      continue;
    }
    const int64_t frames = RawFrameCount(in);
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(in.c_str(), "rb"), fclose);
    if (!f) throw FileError(in, "cannot open");
    // One frame is reused for the whole file, so memory does not grow with the length of the
    // sequence.
    Frame frame(IMG_PIXELS);
    for (int64_t i = 0; i < frames; ++i) {
      if (!ReadRawFrame(f.get(), i, frame.data()))
        throw FileError(in, "cannot read frame " + std::to_string(i));
      const std::string stats = FormatStats(ComputeStats(frame.data()));
      if (frames == 1) {
        printf("%s: %s\n", in.c_str(), stats.c_str());
      } else {
        // Frames are shown counting from 1, while the read error above gives the index from 0.
        printf("%s: frame %lld of %lld: %s\n", in.c_str(),
               static_cast<long long>(i + 1), static_cast<long long>(frames),
               stats.c_str());
      }
    }
  }
}

void RunPreview(const Invocation& inv) {
  CheckOutput(inv, inv.preview);
  const std::string& in = inv.inputs[0];
  // DICOM goes through LoadFrames, which may return several frames; the others go through
  // ReadFrame, which yields one or throws.
  if (FormatOf(in) != Format::kDicom) {
    WritePreview(inv.preview, ReadFrame(in, inv.pad).data(), inv.window);
    return;
  }
  const DicomSeries s = LoadFrames(in, inv);
  // An empty series is refused as well, which the access to frames[0] below relies on.
  if (s.frames.size() != 1)
    throw FileError(in, "a preview shows one frame, it holds " +
                            std::to_string(s.frames.size()));
  WritePreview(inv.preview, s.frames[0].data(), inv.window);
}

int Run(int argc, char** argv) {
  const Invocation inv = ParseCommandLine(argc, argv);
  switch (inv.command) {
    case Command::kHelp:
      // Help that was asked for is a result and goes to stdout with success. With no arguments at
      // all, argc is 1 and the same text goes to stderr with the usage exit code.
      fputs(Usage().c_str(), argc < 2 ? stderr : stdout);
      return argc < 2 ? kExitUsage : kExitOk;
    case Command::kVersion:
      printf("veldarin %s\n", VELDARIN_VERSION);
      return kExitOk;
    case Command::kSteps:
      RunSteps(inv);
      return kExitOk;
    case Command::kInfo:
      RunInfo(inv);
      return kExitOk;
    case Command::kPreview:
      RunPreview(inv);
      return kExitOk;
    case Command::kDemo:
      RunDemo(inv.out_dir);
      return kExitOk;
  }
  return kExitOk;
}

}  // namespace

}  // namespace vtool

// The one place where errors become a message and an exit code. A ToolError brings its own code;
// any other standard exception, such as running out of memory, ends with kExitData.
int main(int argc, char** argv) {
  try {
    return vtool::Run(argc, argv);
  } catch (const vtool::ToolError& e) {
    fprintf(stderr, "veldarin: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    fprintf(stderr, "veldarin: %s\n", e.what());
    return vtool::kExitData;
  }
}
