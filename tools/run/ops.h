// SPDX-License-Identifier: BSD-3-Clause
// The operations a command line names, and how a chain of them runs over a
// frame through the six exports.
#pragma once

#include <stdint.h>

#include <iterator>
#include <string>
#include <vector>

namespace vtool {

enum class Op { kMove, kRotate, kMirror, kSub, kAvg, kSmooth, kSharpen };

// What an operation reads from the command line besides its input frame.
enum OpArgs : unsigned {
  kArgNothing = 0,
  kArgShift = 1 << 0,        // --dx N --dy N, each 0 when left out
  kArgLevel = 1 << 1,        // --level N, which must be given
  kArgSecondFrame = 1 << 2,  // a second input file, or --with FILE
  kArgMaskFrame = 1 << 3,    // --mask-frame N: the second frame from IN
};

struct OpInfo {
  Op op;
  const char* name;
  unsigned takes;    // OpArgs, or'ed
  const char* help;  // what it does, for the usage text
};

// Every operation, in the order of Op: the command line's parser, its checks
// and its usage text all read this one list.
inline constexpr OpInfo kOps[] = {
    {Op::kMove, "move", kArgShift,
     "shift by N columns (right +), rows (down +)"},
    {Op::kRotate, "rotate", kArgNothing, "a quarter turn clockwise"},
    {Op::kMirror, "mirror", kArgNothing, "left to right"},
    {Op::kSub, "sub", kArgShift | kArgSecondFrame | kArgMaskFrame,
     "A minus B shifted; prints the alignment case"},
    {Op::kAvg, "avg", kArgShift | kArgSecondFrame,
     "mean of A and B shifted, halves rounded up"},
    {Op::kSmooth, "smooth", kArgLevel,
     "5 x 5 smoothing, level 1 .. 5 (0: copy)"},
    {Op::kSharpen, "sharpen", kArgLevel,
     "5 x 5 sharpening, level 1 .. 5 (0: copy)"},
};

// InfoOf indexes kOps by Op.
constexpr bool ListsEveryOpInOrder() {
  for (size_t i = 0; i < std::size(kOps); ++i)
    if (static_cast<size_t>(kOps[i].op) != i) return false;
  return std::size(kOps) == static_cast<size_t>(Op::kSharpen) + 1;
}
static_assert(ListsEveryOpInOrder(), "kOps must list every Op, in order");

struct Step {
  Op op = Op::kMove;
  int dx = 0;           // move, sub, avg: columns, positive to the right
  int dy = 0;           // rows, positive down
  int level = -1;       // smooth, sharpen: 0 .. 5
  std::string with;     // sub, avg: the file of the second frame
  int mask_frame = -1;  // sub: frame N of the input is the second frame
  int auto_shift = 0;   // sub, avg: search the shift within this radius
  bool log = false;     // sub --mask-frame: frames and mask as logarithms
};

// The four shift arguments a host passes for a shift by dx, dy.
struct Shift {
  int32_t orgX, orgY, magX, magY;
};
constexpr Shift HostShift(int dx, int dy) {
  return {dx > 0 ? dx : 0, dy > 0 ? dy : 0, dx < 0 ? -dx : dx,
          dy < 0 ? -dy : dy};
}

constexpr const OpInfo& InfoOf(Op op) { return kOps[static_cast<int>(op)]; }
constexpr bool Takes(Op op, OpArgs args) { return InfoOf(op).takes & args; }

// The operation called name, or null.
const OpInfo* FindOp(const std::string& name);

// "ALIGN_RIGHT_UP" for 3.
const char* AlignName(int32_t align_case);

// The step as command-line words: "move --dx 3 --dy -2".
std::string Describe(const Step& step);

// The steps as a series label: "SUB mask 1" (a frame numbered from 1, as
// DICOM numbers them), "SMOOTH 3", "ROTATE + MIRROR".
std::string SeriesLabel(const std::vector<Step>& steps);

// Runs steps over src into dst. second[i] is the second frame of step i
// (null for one-frame steps); scratch is a frame of working room. None of
// them may be src or dst. Returns the alignment case of the last sub, or -1.
int32_t ApplySteps(const std::vector<Step>& steps,
                   const std::vector<const int16_t*>& second,
                   const int16_t* src, int16_t* dst, int16_t* scratch);

}  // namespace vtool
