// SPDX-License-Identifier: BSD-3-Clause
// A multi-frame raw file through a chain of steps on all cores, streaming:
// each thread holds three frames whatever the file's length, and all of
// them share the input's one descriptor and the output's, with whole-frame
// positioned reads and writes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files/input_file.h"
#include "files/output_file.h"
#include "run/ops.h"

namespace vtool {

struct SequenceJob {
  const ByteSource* input = nullptr;  // `frames` raw frames
  ByteSink* output = nullptr;         // frame i goes to offset i * 524288
  int64_t frames = 0;
  std::vector<Step> steps;
  std::vector<const int16_t*> second;  // per step, as ApplySteps takes
  int threads = 0;                     // 0: one per core
  bool progress = false;               // draw a progress bar on stderr
};

struct SequenceReport {
  int threads = 0;  // that ran
  double seconds = 0;
  int32_t align_case = -1;  // of the last sub step, the same for every frame
};

// A progress bar on stderr, redrawn in place: done of total frames.
void DrawProgress(int64_t done, int64_t total, double seconds);

// Throws the error of the first frame that could not be read or written.
SequenceReport ProcessSequence(const SequenceJob& job);

}  // namespace vtool
