// SPDX-License-Identifier: BSD-3-Clause
#include "run/dicom_stream.h"

#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/series.h"
#include "dicom/write.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/raw.h"
#include "run/in_memory_run.h"
#include "run/output_checks.h"
#include "run/sequence.h"
#include "run/workers.h"

namespace vtool {

namespace {

// Results made ahead of the writing on a thread of their own, a few at a
// time: the decoders' answers and the steps take that thread's time, the
// writing the caller's. The thread alone uses the input from its start.
class Ahead {
 public:
  using Produce = std::function<void(size_t i, Frame* result)>;
  ~Ahead() { Stop(); }

  // Makes results 0 .. n - 1 with produce; name is the input, for an
  // error that does not name a file.
  void Start(size_t n, Produce produce, const std::string& name) {
    n_ = n;
    produce_ = std::move(produce);
    name_ = name;
    // The thread takes none of the signals that remove temporary files.
    CleanupSignalsBlocked blocked;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      inline_ = true;  // made as they are taken
    }
  }

  // The next result, in order; throws the error met making it.
  void Take(Frame* result) {
    if (inline_) {
      Make(taken_++, result);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || !error_.empty(); });
    if (ready_.empty()) throw ToolError(error_);
    std::swap(*result, ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
  }

  // Ends the thread (at once when the run has failed).
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  // Results held ahead: enough to cover a file's turn at the decoders.
  static constexpr size_t kAhead = 4;

  void Make(size_t i, Frame* result) {
    try {
      produce_(i, result);
    } catch (const ToolError&) {
      throw;
    } catch (const std::exception& e) {
      throw ToolError(name_ + ": " + e.what());
    }
  }

  void Run() {
    try {
      for (size_t i = 0; i < n_; ++i) {
        Frame result(IMG_PIXELS);
        Make(i, &result);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
        if (stop_) return;
        ready_.push_back(std::move(result));
        lock.unlock();
        changed_.notify_all();
      }
    } catch (const ToolError& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = e.what();
    }
    changed_.notify_all();
  }

  size_t n_ = 0, taken_ = 0;
  Produce produce_;
  std::string name_;
  bool inline_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> ready_;
  std::string error_;
  bool stop_ = false;
};

}  // namespace

bool StreamsDicom(const Invocation& inv) {
  const FileFormat& out = FormatOf(inv.output);
  if (FormatOf(inv.inputs[0]).holds != Holds::kSeries || !inv.preview.empty())
    return false;
  if (out.holds == Holds::kSeries ? !IsDicomFolderName(inv.output)
                                  : out.holds != Holds::kRawFrames)
    return false;
  // A subtraction's window is made over the whole run, as are a log
  // scale's limits.
  for (const Step& s : inv.steps)
    if (s.mask_frame >= 0 || s.auto_shift > 0 || s.log || s.op == Op::kSub)
      return false;
  return true;
}

namespace {

// The steps over one series of the stream, the stream's next files, into
// out (a DICOM folder, or the .raw whose temporary file is output).
void StreamSeries(const Invocation& inv, DicomFileStream& in,
                  DicomSeries source, const std::string& out,
                  OutputFile* output) {
  const std::string& input = inv.inputs[0];
  const size_t n = source.file_of_frame.size();
  const bool to_folder = output == nullptr;
  DicomWriteJob job;
  job.source = &source;
  job.values_stored = inv.values_stored;
  // Stored values whose offset follows the least of all frames: the series
  // is held whole.
  if (to_folder && EncodingReadsFrames(job)) {
    for (DicomFileInfo& file : source.files)
      for (Frame& frame : in.NextFrames(&file))
        source.frames.push_back(std::move(frame));
    return RunSeries(inv, std::move(source), out, nullptr, nullptr);
  }
  WarnIfCut(source);
  std::vector<DicomSeries> seconds(inv.steps.size());
  std::vector<const int16_t*> second(inv.steps.size(), nullptr);
  for (size_t i = 0; i < inv.steps.size(); ++i) {
    const Step& s = inv.steps[i];
    if (s.with.empty()) continue;
    seconds[i] = LoadSecondFrame(s.with, inv, source);
    second[i] = seconds[i].frames[0].data();
  }
  if (to_folder) job = DerivedJob(inv, source, seconds, n);

  std::vector<Frame> frames;  // the current file's
  size_t in_file = 0;
  Frame scratch(IMG_PIXELS);
  int32_t align_case = -1;
  // Result i, for i = 0 .. n - 1 in turn, on the thread ahead.
  auto produce = [&](size_t i, Frame* r) {
    while (in_file == frames.size()) {
      frames = in.NextFrames();
      in_file = 0;
    }
    const int32_t c = ApplySteps(inv.steps, second, frames[in_file++].data(),
                                 r->data(), scratch.data());
    if (i == 0) align_case = c;
  };
  Ahead ahead;
  ahead.Start(n, produce, input);

  const bool progress = isatty(fileno(stderr)) != 0;
  const double start = Now();
  double drawn = start;
  Frame result(IMG_PIXELS);
  auto next = [&](size_t i) -> const int16_t* {
    ahead.Take(&result);
    const double now = Now();
    if (progress && (now - drawn >= 0.1 || i + 1 == n)) {
      DrawProgress(static_cast<int64_t>(i + 1), static_cast<int64_t>(n),
                   now - start);
      drawn = now;
    }
    return result.data();
  };

  if (to_folder) {
    job.next_frame = next;
    job.frame_count = n;
    WriteDicom(out, job);
  } else {
    for (size_t i = 0; i < n; ++i)
      WriteRawFrame(*output, static_cast<int64_t>(i), next(i));
    output->Commit();
  }
  ahead.Stop();
  if (progress) fputc('\n', stderr);
  // A fixed shift gives every frame the same case: one line says it.
  if (align_case >= 0)
    printf("alignment case %d (%s)\n", align_case, AlignName(align_case));
}

}  // namespace

void RunDicomStream(const Invocation& inv) {
  // A .raw output's temporary file exists before anything is read; a
  // folder's files are made as their frames come.
  std::unique_ptr<OutputFile> output;
  if (FormatOf(inv.output).holds != Holds::kSeries)
    output = std::make_unique<OutputFile>(inv.output);
  const ReadFiles read = InputIdentities(inv);
  const EarlierFiles earlier = inv.each_series
                                   ? EarlierFiles()
                                   : CheckEarlierSeries(inv.output, inv, read);

  const std::string& input = inv.inputs[0];
  DicomFileStream in(input, inv.pad, ValuesOf(inv));
  const std::vector<DicomSeries>& all = in.series();
  if (!inv.each_series) {
    CheckOnlySeries(all, input);
    StreamSeries(inv, in, all[0], inv.output, output.get());
    RemoveEarlier(earlier);
    return;
  }
  RunEachSeries(inv, all, read, [&](size_t i, const std::string& folder) {
    StreamSeries(inv, in, all[i], folder, nullptr);
  });
}

}  // namespace vtool
