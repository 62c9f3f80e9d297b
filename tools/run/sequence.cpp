// SPDX-License-Identifier: BSD-3-Clause
#include "run/sequence.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/frame.h"
#include "base/tool_error.h"
#include "formats/raw.h"
#include "run/workers.h"
#include "veldarin.h"

namespace vtool {

void DrawProgress(int64_t done, int64_t total, double seconds) {
  constexpr int kWidth = 30;
  // Multiplies before dividing so that integer division keeps the fraction: 50 of 200 frames gives
  // 50 * 30 / 200 = 7 filled cells. total must not be 0.
  const int filled = static_cast<int>(done * kWidth / total);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  fprintf(stderr, "\r[%s] %lld/%lld frames, %.0f frames/s", bar,
          static_cast<long long>(done), static_cast<long long>(total),
          seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  fflush(stderr);
}

namespace {

// What one thread met: the frame it failed on and why.
struct Failure {
  int64_t frame = std::numeric_limits<int64_t>::max();
  std::string message;
};

}  // namespace

SequenceReport ProcessSequence(const SequenceJob& job) {
  SequenceReport report;
  const int64_t wanted = job.threads > 0 ? job.threads : HardwareThreads();
  // Caps the threads at one per frame: 8 wanted for 3 frames gives 3.
  const int count = static_cast<int>(std::min<int64_t>(wanted, job.frames));

  std::atomic<int64_t> next{0}, done{0};
  std::atomic<int32_t> align_case{-1};
  std::atomic<bool> failed{false};
  // One slot per thread, so no lock is needed; the slots are read only after RunWorkers has joined
  // the threads.
  std::vector<Failure> failures(static_cast<size_t>(count));

  auto work = [&](int t) {
    // Stays -1 until a frame is claimed, so a failed buffer allocation ranks ahead of any frame's
    // error in the scan below.
    int64_t i = -1;
    try {
      Frame src(IMG_PIXELS), dst(IMG_PIXELS), scratch(IMG_PIXELS);
      while (!failed) {
        // Claims rise by one, and a claimed frame is tried even if failed is set meanwhile. So
        // when frame 7 fails, frames 0 to 6 have been claimed too, and the lowest recorded failure
        // is the first bad frame.
        i = next.fetch_add(1);
        if (i >= job.frames) break;
        ReadRawFrame(*job.input, i, src.data());
        align_case = ApplySteps(job.steps, job.second, src.data(), dst.data(),
                                scratch.data());
        WriteRawFrame(*job.output, i, dst.data());
        ++done;
      }
    } catch (const ToolError& e) {
      failures[static_cast<size_t>(t)] = {i, e.what()};
      failed = true;
    } catch (const std::exception& e) {
      // Out of memory for the thread's frames, say: still a line that
      // names the file.
      failures[static_cast<size_t>(t)] = {
          i,
          job.input->name() + ": frame " + std::to_string(i) + ": " + e.what()};
      failed = true;
    }
  };

  const double start = Now();
  auto tick = [&] {
    if (job.progress) DrawProgress(done.load(), job.frames, Now() - start);
  };
  report.threads = RunWorkers(count, work, tick);
  report.seconds = Now() - start;
  // Leaves the bar's line before any error is thrown.
  if (job.progress) fputc('\n', stderr);

  const Failure* first = nullptr;
  for (const Failure& f : failures)
    if (!f.message.empty() && (first == nullptr || f.frame < first->frame))
      first = &f;
  if (first != nullptr) throw ToolError(first->message);
  // Fewer threads than count still drain the shared counter; only with none has no frame been
  // processed.
  if (report.threads == 0)
    throw ToolError("cannot start a thread: " + ThreadFailure());
  report.align_case = align_case.load();
  return report;
}

}  // namespace vtool
