// SPDX-License-Identifier: BSD-3-Clause
#include "run/ops.h"

#include <ctype.h>
#include <string.h>

#include "veldarin.h"

namespace vtool {

namespace {

// Turns steps into library calls and into text. A chain runs through one dispatch function, each
// step reading the frame the step before wrote, with two buffers taking turns. The two text
// functions walk the same step fields but number mask frames differently, one as held and one from
// 1.
constexpr const char* kAlignNames[] = {"ALIGN_NONE", "ALIGN_LEFT_UP",
                                       "ALIGN_LEFT_DOWN", "ALIGN_RIGHT_UP",
                                       "ALIGN_RIGHT_DOWN"};

int32_t Apply(const Step& s, const int16_t* second, const int16_t* src,
              int16_t* dst) {
  // A shift of dx 3, dy -2 becomes orgX 3, orgY 0, magX 3, magY 2: the sign survives only in
  // whether org is zero.
  const Shift sh = HostShift(s.dx, s.dy);
  switch (s.op) {
    case Op::kMove:
      return ImgMove(dst, src, 0, sh.orgX, sh.orgY, sh.magX, sh.magY);
    case Op::kRotate:
      return ImgClkw(dst, src);
    case Op::kMirror:
      return RlRvsl(dst, src);
    case Op::kSub:
      return ImgSub(dst, src, second, sh.orgX, sh.orgY, sh.magX, sh.magY);
    case Op::kAvg:
      return ImgAdd(dst, src, second, sh.orgX, sh.orgY, sh.magX, sh.magY);
    case Op::kSmooth:
      return SmthSharp(dst, src, SMTH_SMOOTH, s.level);
    case Op::kSharpen:
      return SmthSharp(dst, src, SMTH_SHARPEN, s.level);
  }
  return 0;
}

}  // namespace

const OpInfo* FindOp(const std::string& name) {
  for (const OpInfo& i : kOps)
    if (name == i.name) return &i;
  return nullptr;
}

const char* AlignName(int32_t align_case) {
  // The range test keeps a -1 from ApplySteps, which means no sub ran, from indexing the array.
  return align_case >= 0 && align_case <= 4 ? kAlignNames[align_case] : "?";
}

std::string Describe(const Step& s) {
  std::string text = InfoOf(s.op).name;
  // Frame 0 is a valid mask, so unset is -1 and the test is >= 0.
  if (s.mask_frame >= 0)
    text += " --mask-frame " + std::to_string(s.mask_frame);
  if (s.auto_shift > 0) text += " --auto-shift " + std::to_string(s.auto_shift);
  if (s.log) text += " --log";
  // With a search radius set, dx and dy are left out, even if they hold values.
  if (Takes(s.op, kArgShift) && s.auto_shift == 0)
    text += " --dx " + std::to_string(s.dx) + " --dy " + std::to_string(s.dy);
  if (Takes(s.op, kArgLevel)) text += " --level " + std::to_string(s.level);
  return text;
}

std::string SeriesLabel(const std::vector<Step>& steps) {
  std::string label;
  for (const Step& s : steps) {
    std::string one = InfoOf(s.op).name;
    for (char& c : one) c = static_cast<char>(toupper(c));
    // Appended word by word: GCC 12 warns falsely on "text" + to_string().
    auto add = [&](const char* word, int value) {
      one += word;
      one += std::to_string(value);
    };
    // mask_frame counts from 0, so frame 0 is labelled "mask 1".
    if (s.mask_frame >= 0) add(" mask ", s.mask_frame + 1);
    if (s.auto_shift > 0) add(" auto-shift ", s.auto_shift);
    // Only a move's shift enters the label; sub and avg show at most their search radius.
    if (s.op == Op::kMove) {
      add(" dx ", s.dx);
      add(" dy ", s.dy);
    }
    if (Takes(s.op, kArgLevel)) add(" ", s.level);
    if (!label.empty()) label += " + ";
    label += one;
  }
  return label;
}

int32_t ApplySteps(const std::vector<Step>& steps,
                   const std::vector<const int16_t*>& second,
                   const int16_t* src, int16_t* dst, int16_t* scratch) {
  const size_t n = steps.size();
  if (n == 0) {
    // No step would write dst, so the frame is copied; scratch stays untouched.
    memcpy(dst, src, IMG_PIXELS * sizeof(int16_t));
    return -1;
  }
  int32_t align_case = -1;
  const int16_t* in = src;
  for (size_t i = 0; i < n; ++i) {
    // Alternate so that the last step lands in dst and no step writes the
    // frame it reads.
    int16_t* out = (n - 1 - i) % 2 == 0 ? dst : scratch;
    // Three steps write dst, scratch, dst; two write scratch, dst. second is indexed for one-frame
    // steps too, so it needs an entry for every step.
    const int32_t r = Apply(steps[i], second[i], in, out);
    // Other operations' return values are dropped, so a smooth after a sub keeps the sub's case.
    if (steps[i].op == Op::kSub) align_case = r;
    in = out;
  }
  return align_case;
}

}  // namespace vtool
