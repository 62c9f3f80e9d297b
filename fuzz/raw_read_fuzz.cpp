// SPDX-License-Identifier: BSD-3-Clause
// The .raw reader: the input is the file. Its size decides how many frames
// it holds; the first frame must be the input's first 524,288 bytes,
// little-endian. The first eight bytes, taken as a size that the file
// claims, run the frame count and the reads of a file that shrank.
#include "formats/raw.h"
#include "reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtool;
  const MemorySource in("in.raw", data, size);
  Frame frame;
  const bool one = vfuzz::Decodes(
      in,
      [](const ByteSource& s) { return FormatOf("in.raw").decode(s, false); },
      &frame);
  if (one != (size == static_cast<size_t>(kFrameBytes)))
    vfuzz::ReaderFail("a frame from a file that is not one frame long");
  if (one) {
    Frame want(IMG_PIXELS);
    for (size_t i = 0; i < want.size(); ++i)
      want[i] = static_cast<int16_t>(
          static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
    vfuzz::SameFrame(frame, want);
  }

  // Any claimed size: a count that covers it exactly, or an error.
  const int64_t claimed = vfuzz::ClaimedSize(data, size);
  int64_t frames = 0;
  try {
    frames = RawFrameCount("claimed", claimed);
  } catch (const ToolError&) {
    return 0;
  }
  if (frames <= 0 || frames > claimed / kFrameBytes ||
      frames * kFrameBytes != claimed)
    vfuzz::ReaderFail("a frame count that does not cover the size");
  // The first, second and last frames of a file that holds only `size`
  // bytes of what it claims.
  const vfuzz::ClaimedSizeSource lying(data, size, claimed);
  for (int64_t index : {int64_t{0}, int64_t{1}, frames - 1}) {
    if (index >= frames) continue;
    const bool read = vfuzz::Decodes(
        lying,
        [&](const ByteSource& s) {
          Frame f(IMG_PIXELS);
          ReadRawFrame(s, index, f.data());
          return f;
        },
        &frame);
    const bool whole = static_cast<uint64_t>(index + 1) * kFrameBytes <= size;
    if (read != whole) vfuzz::ReaderFail("a frame read past the data");
  }
  return 0;
}
