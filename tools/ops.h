// The operations a command line names, and how a chain of them runs over a
// frame through the six exports.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vtool {

enum class Op { kMove, kRotate, kMirror, kSub, kAvg, kSmooth, kSharpen };

struct Step {
  Op op = Op::kMove;
  int dx = 0;        // move, sub, avg: columns, positive to the right
  int dy = 0;        // rows, positive down
  int level = -1;    // smooth, sharpen: 0 .. 5
  std::string with;  // sub, avg: the file of the second frame
};

// The four shift arguments a host passes for a shift by dx, dy.
struct Shift {
  int32_t orgX, orgY, magX, magY;
};
constexpr Shift HostShift(int dx, int dy) {
  return {dx > 0 ? dx : 0, dy > 0 ? dy : 0, dx < 0 ? -dx : dx,
          dy < 0 ? -dy : dy};
}

const char* OpName(Op op);
bool OpFromName(const std::string& name, Op* op);
bool TakesShift(Op op);
bool TakesLevel(Op op);
bool TakesSecondFrame(Op op);

// "ALIGN_RIGHT_UP" for 3.
const char* AlignName(int32_t align_case);

// The step as command-line words: "move --dx 3 --dy -2".
std::string Describe(const Step& step);

// Runs steps over src into dst. second[i] is the second frame of step i
// (null for one-frame steps); scratch is a frame of working room. None of
// them may be src or dst. Returns the alignment case of the last sub, or -1.
int32_t ApplySteps(const std::vector<Step>& steps,
                   const std::vector<const int16_t*>& second,
                   const int16_t* src, int16_t* dst, int16_t* scratch);

}  // namespace vtool
