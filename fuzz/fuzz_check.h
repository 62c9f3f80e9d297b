// SPDX-License-Identifier: BSD-3-Clause
// What every fuzz target shares: reading the input as arguments and frame
// contents, guard-paged frames, and the comparison of each kernel table and
// the export (also with dst given as a source) with the scalar table. A
// difference or a fault aborts, which libFuzzer and the replay test both
// report.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "arith/combine.h"
#include "guard_frames.h"
#include "kernel_variants.h"

namespace vfuzz {

using vguard::Access;

// The input, read front to back; past its end every byte reads as 0.
struct Input {
  const uint8_t* data;
  size_t size;
};

inline uint8_t TakeByte(Input& in) {
  if (in.size == 0) return 0;
  --in.size;
  return *in.data++;
}

inline uint32_t TakeWord(Input& in) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t{TakeByte(in)} << (8 * i);
  return w;
}

// One 32-bit argument: a selector byte, then four bytes read in the domain
// it picks, so that in-contract values, their neighbours, raw words and the
// extremes all come up often. limit is the top of the contract (512 for a
// shift, 1 for kind, 5 for level).
inline int32_t TakeArg(Input& in, int32_t limit) {
  const uint8_t domain = TakeByte(in) % 4;
  const uint32_t w = TakeWord(in);
  const int64_t span = int64_t{limit} + 1;
  switch (domain) {
    case 0:
      return static_cast<int32_t>(w % span);
    case 1:
      return static_cast<int32_t>(int64_t{w % (3 * span + 80)} - span - 40);
    case 2:
      return static_cast<int32_t>(w);
    default: {
      const int32_t special[] = {0,  1,      limit,     limit + 1,
                                 -1, -limit, INT32_MIN, INT32_MAX};
      return special[w % 8];
    }
  }
}

// The rest of the input is a run of 16-bit pixels laid over the frame again
// and again, each row starting `skew` pixels further into the run; an empty
// run gives a frame of zeros.
inline void FillFrame(int16_t* frame, const Input& rest, uint32_t skew) {
  const size_t n = rest.size / 2;
  if (n == 0) {
    memset(frame, 0, vguard::kFrameBytes);
    return;
  }
  size_t k = 0;
  for (int r = 0; r < IMG_SIDE; ++r) {
    k = (k + skew) % n;
    for (int c = 0; c < IMG_SIDE; ++c) {
      frame[r * IMG_SIDE + c] =
          static_cast<int16_t>(rest.data[2 * k] | rest.data[2 * k + 1] << 8);
      if (++k == n) k = 0;
    }
  }
}

[[noreturn]] inline void Fail(const char* what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

// The guard-paged frames of one process: two sources and one dst for each
// way of computing a result. Made on the first input and kept.
struct Frames {
  int16_t* a;
  int16_t* b;
  int16_t* want;  // the scalar table's result
  int16_t*
      got[std::size(vtest::kKernelVariants) + 1];  // the others, export last
  int16_t* self;  // the export with dst given as a source
};

inline Frames& Fenced() {
  static Frames frames = [] {
    vtest::SayWhichCannotRun();
    Frames f;
    f.a = vguard::GuardedAlloc();
    f.b = vguard::GuardedAlloc();
    f.want = vguard::GuardedAlloc();
    for (int16_t*& g : f.got) g = vguard::GuardedAlloc();
    f.self = vguard::GuardedAlloc();
    return f;
  }();
  return frames;
}

// Sources read-only and the dsts prefilled with two different values, so a
// pixel that only one way leaves unwritten shows as a difference.
inline void BeginCalls(Frames& f) {
  vguard::SetAccess(f.a, Access::kReadOnly);
  vguard::SetAccess(f.b, Access::kReadOnly);
  std::fill_n(f.want, IMG_PIXELS, int16_t{0x5A5A});
  for (int16_t* g : f.got) std::fill_n(g, IMG_PIXELS, int16_t{-0x3C3D});
}

inline void EndCalls(Frames& f) {
  vguard::SetAccess(f.a, Access::kReadWrite);
  vguard::SetAccess(f.b, Access::kReadWrite);
}

inline void SameBits(const int16_t* want, const int16_t* got, const char* who) {
  if (memcmp(want, got, vguard::kFrameBytes) == 0) return;
  int i = 0;
  while (want[i] == got[i]) ++i;
  fprintf(stderr, "%s: pixel (%d, %d) is %d, the scalar table gives %d\n", who,
          i / IMG_SIDE, i % IMG_SIDE, got[i], want[i]);
  Fail("a result differs from the scalar table");
}

// Compares every dst with the scalar one; the names follow kKernelVariants
// (each table this processor runs), then the export.
inline void CompareAll(const Frames& f) {
  size_t i = 0;
  for (const vtest::KernelVariant& v : vtest::kKernelVariants)
    if (const int16_t* got = f.got[i++]; vtest::Runs(v))
      SameBits(f.want, got, v.kernels->name);
  SameBits(f.want, f.got[i], "the export");
}

// The source frames from the input: a from the run of pixels, and for two
// sources b from the same run with another skew, or a itself when the mode
// byte says so (a and b may be one frame).
inline const int16_t* FillSources(Frames& f, Input& in, bool two) {
  const uint8_t mode = TakeByte(in);
  const uint32_t skew = TakeByte(in);
  FillFrame(f.a, in, skew);
  if (!two || mode & 1) return f.a;
  FillFrame(f.b, in, skew * 7 + 1 + mode);
  return f.b;
}

// Runs one operation through the scalar table into want, through every
// table and then the export into got, and compares: each table must return
// what the scalar one returns, the export export_rc, and every dst the bits
// of want. Then the export once more with dst given as a source: f.self
// starts as a copy of self_from (a source frame), and in_place(f.self)
// must give the same.
template <typename ViaTable, typename ViaExport, typename InPlace>
void RunAll(Frames& f, ViaTable via_table, ViaExport via_export,
            int32_t export_rc, const int16_t* self_from, InPlace in_place) {
  BeginCalls(f);
  const int32_t rc = via_table(veldarin::kKernels_C, f.want);
  size_t i = 0;
  bool same_rc = true;
  for (const vtest::KernelVariant& v : vtest::kKernelVariants)
    if (int16_t* got = f.got[i++]; vtest::Runs(v))
      same_rc &= via_table(*v.kernels, got) == rc;
  same_rc &= via_export(f.got[i]) == export_rc;
  EndCalls(f);
  if (!same_rc) Fail("a return value differs");
  CompareAll(f);
  memcpy(f.self, self_from, vguard::kFrameBytes);
  vguard::SetAccess(f.a, Access::kReadOnly);
  vguard::SetAccess(f.b, Access::kReadOnly);
  const int32_t self_rc = in_place(f.self);
  EndCalls(f);
  if (self_rc != export_rc) Fail("the return value in place differs");
  SameBits(f.want, f.self, "the export in place");
}

// Each table's own entry for one frame in its place, in_place(table, frame),
// against want, even where the export would not run it.
template <typename InPlace>
void CheckTablesInPlace(Frames& f, const int16_t* src, InPlace in_place) {
  for (const vtest::KernelVariant& v : vtest::kKernelVariants) {
    if (!vtest::Runs(v)) continue;
    memcpy(f.self, src, vguard::kFrameBytes);
    in_place(*v.kernels, f.self);
    SameBits(f.want, f.self, v.kernels->name);
  }
}

using Rearrange = void (*)(int16_t*, const int16_t*);
using RearrangeInPlace = void (*)(int16_t*);

// Mirror or rotation: no arguments but the frame; then each table's own
// entry for one frame in its place.
inline int FuzzRearrange(const uint8_t* data, size_t size,
                         Rearrange veldarin::Kernels::*kernel,
                         RearrangeInPlace veldarin::Kernels::*in_place,
                         int32_t (*exported)(int16_t*, const int16_t*)) {
  Input in{data, size};
  Frames& f = Fenced();
  const int16_t* src = FillSources(f, in, false);
  RunAll(
      f,
      [&](const veldarin::Kernels& k, int16_t* dst) {
        (k.*kernel)(dst, src);
        return 0;
      },
      [&](int16_t* dst) { return exported(dst, src); }, 0, src,
      [&](int16_t* self) { return exported(self, self); });
  CheckTablesInPlace(f, src, [&](const veldarin::Kernels& k, int16_t* self) {
    (k.*in_place)(self);
  });
  return 0;
}

// ImgSub or ImgAdd: four shift arguments, two sources that may be one.
inline int FuzzCombine(const uint8_t* data, size_t size,
                       veldarin::CombineOp op) {
  Input in{data, size};
  // In place: dst given as a (0), as b (1), or as both when they are one.
  const bool self_is_b = TakeByte(in) & 1;
  const int32_t orgX = TakeArg(in, IMG_SIDE), orgY = TakeArg(in, IMG_SIDE);
  const int32_t magX = TakeArg(in, IMG_SIDE), magY = TakeArg(in, IMG_SIDE);
  Frames& f = Fenced();
  const int16_t* b = FillSources(f, in, true);
  const int16_t* a = f.a;
  const int32_t code = veldarin::AlignClassify(orgX, orgY, magX, magY);
  const auto exported = op == veldarin::COMBINE_SUB ? ImgSub : ImgAdd;
  RunAll(
      f,
      [&](const veldarin::Kernels& k, int16_t* dst) {
        return k.combine(dst, a, b, op, orgX, orgY, magX, magY);
      },
      [&](int16_t* dst) { return exported(dst, a, b, orgX, orgY, magX, magY); },
      op == veldarin::COMBINE_SUB ? code : 0, self_is_b ? b : a,
      [&](int16_t* self) {
        const int16_t* x = a == b || !self_is_b ? self : a;
        const int16_t* y = a == b || self_is_b ? self : b;
        return exported(self, x, y, orgX, orgY, magX, magY);
      });
  return 0;
}

}  // namespace vfuzz
