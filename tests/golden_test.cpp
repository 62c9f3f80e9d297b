// SPDX-License-Identifier: BSD-3-Clause
// Digests of the scalar reference's output on fixed frames, so that the
// reference itself cannot drift unnoticed while the fast paths follow it.
#include <gtest/gtest.h>

#include <functional>

#include "filter/smooth.h"
#include "frames.h"
#include "module/dispatch.h"

using namespace vtest;

TEST(Golden, ScalarReferenceOutputs) {
  // Naming the scalar table directly keeps the digests independent of which kernels the processor
  // supports.
  const veldarin::Kernels& k = veldarin::kKernels_C;
  // The digests hold only for these seeds and the generator in frames.h; changing its draws or
  // their order changes the inputs.
  const Frame a = RandomFrameWithBlanks(1), b = RandomFrame(2);
  // A blank is -2000, inside the clamp range, so the blanks do not take this frame out of range.
  const Frame in_range = RandomFrameWithBlanks(3, PIX_MIN, PIX_MAX);
  Frame d = MakeFrame();
  const struct {
    const char* what;
    std::function<void()> run;
    uint64_t digest;
  } cases[] = {
      {"mirror", [&] { k.mirror(d.data(), a.data()); }, 0x29ef555378a663f5ull},
      {"rotate", [&] { k.rotate(d.data(), a.data()); }, 0x23f978034fa43831ull},
      {"move", [&] { k.move(d.data(), a.data(), 5, 0, 5, 7); },
       0x87e0a9eca483e01full},
      {"sub",
       [&] {
         k.combine(d.data(), a.data(), b.data(), veldarin::COMBINE_SUB, 1, 0, 3,
                   4);
       },
       0x25ff7ccd1cdf28adull},
      {"avg",
       [&] {
         k.combine(d.data(), a.data(), b.data(), veldarin::COMBINE_AVG, 0, 1, 3,
                   4);
       },
       0x2e9bf828a988e65full},
      {"sharpen 2",
       [&] { veldarin::SmthSharp_C(d.data(), a.data(), SMTH_SHARPEN, 2); },
       0xb0f7b72b9169d657ull},
      {"sharpen 5",
       [&] {
         veldarin::SmthSharp_C(d.data(), in_range.data(), SMTH_SHARPEN, 5);
       },
       0x869c58e120c2f0e7ull},
      {"smooth 1",
       [&] { veldarin::SmthSharp_C(d.data(), a.data(), SMTH_SMOOTH, 1); },
       0xcfb6f0a0f586e01cull},
      {"smooth 4",
       [&] {
         veldarin::SmthSharp_C(d.data(), in_range.data(), SMTH_SMOOTH, 4);
       },
       0xee9d7dc452804903ull},
  };
  for (const auto& c : cases) {
    // Every case writes to the shared d, so its digest must be taken before the next one runs.
    c.run();
    // A mismatch tells which operation changed, not which pixel. The new digest is printed in hex,
    // the form the table uses.
    EXPECT_EQ(Digest(d), c.digest) << c.what << ": 0x" << std::hex << Digest(d);
  }
}
