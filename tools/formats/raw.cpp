// SPDX-License-Identifier: BSD-3-Clause
#include "formats/raw.h"

#include <limits>

#include "base/frame.h"
#include "base/tool_error.h"
#include "formats/format.h"

namespace vtool {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Works on the unsigned value, because shifting a negative int16_t right would smear its sign over
// the other byte. 0x1234 becomes 0x3412, and applying it twice restores the pixels.
void SwapBytes(int16_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(pixels[i]);
    pixels[i] = static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
  }
}

// Pad does not apply: a raw frame has no size of its own.
Frame DecodeRaw(const ByteSource& in, bool) {
  // The count comes from the size alone, so an empty, truncated or multi-frame file is refused
  // before a frame is allocated or read.
  const int64_t frames = RawFrameCount(in.name(), in.size());
  if (frames != 1)
    throw FileError(in.name(), "holds " + std::to_string(frames) +
                                   " frames; only .raw output takes a "
                                   "sequence");
  Frame frame(IMG_PIXELS);
  ReadRawFrame(in, 0, frame.data());
  return frame;
}

void EncodeRaw(ByteSink& out, const int16_t* frame) {
  WriteRawFrame(out, 0, frame);
}

}  // namespace

int64_t RawFrameCount(const std::string& name, int64_t size) {
  // Zero needs its own test: 0 % kFrameBytes is 0 and would pass below as a file of no frames.
  // 1,048,576 bytes give 2 frames; 524,289 leave a remainder of 1 and throw.
  if (size <= 0) throw FileError(name, "empty file, need 524288-byte frames");
  if (size % kFrameBytes != 0) {
    throw FileError(name,
                    "truncated raw: " + std::to_string(size) +
                        " bytes is not a whole number of 524288-byte frames "
                        "(last frame has " +
                        std::to_string(size % kFrameBytes) + " bytes)");
  }
  return size / kFrameBytes;
}

void ReadRawFrame(const ByteSource& in, int64_t index, int16_t* frame) {
  static_assert(sizeof(int16_t) == 2);
  const std::string which = "frame " + std::to_string(index);
  // The upper bound keeps index * kFrameBytes from overflowing int64_t.
  if (index < 0 || index > std::numeric_limits<int64_t>::max() / kFrameBytes)
    throw FileError(in.name(), "has no " + which);
  size_t got = 0;
  try {
    got = in.ReadAt(index * kFrameBytes, frame, kFrameBytes);
  } catch (const IoError& e) {
    // The reason in an IoError is joined here with the source's name and the frame, which the user
    // needs to see.
    throw FileError(in.name(), "cannot read " + which + ": " + e.reason);
  }
  // RawFrameCount has accepted the size earlier, so a short read means the file has changed since.
  // The frame may be partly filled by then and must not be used.
  if (got != static_cast<size_t>(kFrameBytes))
    throw FileError(in.name(), which +
                                   " ends early: the file is shorter "
                                   "than when it was opened");
  if (!kLittleEndian) SwapBytes(frame, IMG_PIXELS);
}

// The caller's frame is const, so a big-endian host swaps a copy. On a little-endian host swapped
// stays empty and the caller's pixels are written directly. bytes may point into swapped, which
// therefore has to live until WriteAt returns.
void WriteRawFrame(ByteSink& out, int64_t index, const int16_t* frame) {
  const int16_t* bytes = frame;
  Frame swapped;
  if (!kLittleEndian) {
    swapped.assign(frame, frame + IMG_PIXELS);
    SwapBytes(swapped.data(), swapped.size());
    bytes = swapped.data();
  }
  try {
    out.WriteAt(index * kFrameBytes, bytes, kFrameBytes);
  } catch (const IoError& e) {
    throw FileError(out.name(), "cannot write frame " + std::to_string(index) +
                                    ": " + e.reason);
  }
}

extern const FileFormat kRawFormat = {
    {".raw", nullptr},
    Holds::kRawFrames,
    "little-endian 524,288-byte frames (several make a sequence)",
    [] { return true; },
    nullptr,
    DecodeRaw,
    EncodeRaw,
    nullptr,
    nullptr};

}  // namespace vtool
