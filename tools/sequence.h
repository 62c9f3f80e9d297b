// A multi-frame raw file through a chain of steps on all cores, streaming:
// each thread holds three frames whatever the file's length.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "ops.h"

namespace vtool {

struct SequenceJob {
  std::string input;     // raw file of `frames` frames
  std::string output;    // the name errors give
  std::string write_to;  // where the frames go (the temporary file)
  int64_t frames = 0;
  std::vector<Step> steps;
  std::vector<const int16_t*> second;  // per step, as ApplySteps takes
  int threads = 0;                     // 0: one per core
  bool progress = false;               // draw a progress bar on stderr
};

struct SequenceReport {
  int threads = 0;
  double seconds = 0;
  int32_t align_case = -1;  // of the last sub step, the same for every frame
};

// Throws a file error for the first frame that could not be read or written.
SequenceReport ProcessSequence(const SequenceJob& job);

}  // namespace vtool
