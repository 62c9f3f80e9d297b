/*
 * Streams raw frames from an input file through a chain of steps into an output file on several
 * threads. The output is first created empty; each worker then opens its own handles and claims
 * frame numbers from a shared atomic counter, so frames may finish out of order. A shared flag
 * stops further claims after a failure, and messages wait in per-thread slots until the workers
 * have been joined.
 */
#include "sequence.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "frame_io.h"
#include "output_file.h"
#include "tool_error.h"
#include "veldarin.h"
#include "workers.h"

namespace vtool {

namespace {

void DrawProgress(int64_t done, int64_t total, double seconds) {
  constexpr int kWidth = 30;
  // Rounds down, so the bar is full only when done equals total: 99 of 100 gives 29 cells.
  const int filled = static_cast<int>(done * kWidth / total);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  fprintf(stderr, "\r[%s] %lld/%lld frames, %.0f frames/s", bar,
          static_cast<long long>(done), static_cast<long long>(total),
          seconds > 0 ? done / seconds : 0.0);
  fflush(stderr);
}

}  // namespace

SequenceReport ProcessSequence(const SequenceJob& job) {
  SequenceReport report;
  const int64_t wanted = job.threads > 0 ? job.threads : HardwareThreads();
  report.threads = static_cast<int>(std::min<int64_t>(wanted, job.frames));

  // Made empty here so that every thread can open it for update.
  CloseWritten(OpenForWrite(job.write_to, job.output), job.output);

  std::atomic<int64_t> next{0}, done{0};
  std::atomic<int32_t> align_case{-1};
  std::atomic<bool> failed{false};
  std::vector<std::string> errors(report.threads);

  auto work = [&](int t) {
    FILE* in = fopen(job.input.c_str(), "rb");
    // Handles are per thread because a FILE carries a single position. "r+b" keeps what other
    // threads have written, where "wb" would empty the file.
    FILE* out = fopen(job.write_to.c_str(), "r+b");
    if (in == nullptr || out == nullptr) {
      errors[t] = in == nullptr ? job.input + ": cannot open"
                                : job.output + ": cannot write";
      // Skips the loop below but still reaches the closes, so a handle that did open is released.
      failed = true;
    }
    Frame src(IMG_PIXELS), dst(IMG_PIXELS), scratch(IMG_PIXELS);
    while (!failed) {
      const int64_t i = next.fetch_add(1);
      if (i >= job.frames) break;
      if (!ReadRawFrame(in, i, src.data())) {
        errors[t] = job.input + ": cannot read frame " + std::to_string(i);
        failed = true;
        break;
      }
      align_case = ApplySteps(job.steps, job.second, src.data(), dst.data(),
                              scratch.data());
      if (!WriteRawFrame(out, i, dst.data())) {
        errors[t] = job.output + ": cannot write frame " + std::to_string(i);
        failed = true;
        break;
      }
      ++done;
    }
    if (in != nullptr) fclose(in);
    // fclose flushes buffered data, so a failed write may show only here. An earlier failure keeps
    // its own message.
    if (out != nullptr && fclose(out) != 0 && !failed) {
      errors[t] = job.output + ": write failed";
      failed = true;
    }
  };

  const double start = Now();
  auto tick = [&] {
    if (job.progress) DrawProgress(done.load(), job.frames, Now() - start);
  };
  RunWorkers(report.threads, work, tick);
  report.seconds = Now() - start;
  if (job.progress) fputc('\n', stderr);

  for (const std::string& e : errors)
    if (!e.empty()) throw ToolError(e);
  report.align_case = align_case.load();
  return report;
}

}  // namespace vtool
