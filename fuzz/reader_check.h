// SPDX-License-Identifier: BSD-3-Clause
// What the reader fuzz targets share (each takes its reader from the tool's
// format table, by a file name of its format): sources over the input (one
// whose size is the truth, one whose size lies as a file that shrank after it
// was opened would), and the check that a reader either gives a frame or
// throws the tool's one kind of error. Anything else (a fault, a sanitizer
// report, another exception, a frame that differs from the reference
// decoding) aborts, which libFuzzer and the replay test both report.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/tool_error.h"
#include "files/input_file.h"
#include "formats/format.h"

namespace vfuzz {

[[noreturn]] inline void ReaderFail(const char* what) {
  fprintf(stderr, "reader fuzz check failed: %s\n", what);
  abort();
}

// The input's bytes under a size that may be larger than they are: reads
// past their end come back short, as from a file cut after its size was
// taken.
class ClaimedSizeSource final : public vtool::ByteSource {
 public:
  ClaimedSizeSource(const uint8_t* data, size_t size, int64_t claimed)
      : bytes_("claimed", data, size), claimed_(claimed) {}
  const std::string& name() const override { return bytes_.name(); }
  int64_t size() const override { return claimed_; }
  size_t ReadAt(int64_t offset, void* data, size_t n) const override {
    if (offset < 0) ReaderFail("a read at a negative offset");
    return bytes_.ReadAt(offset, data, n);
  }

 private:
  vtool::MemorySource bytes_;
  int64_t claimed_;
};

// Runs decode; true with frame set when it gave one, false when it threw a
// ToolError with a one-line message naming the source.
template <typename Decode>
bool Decodes(const vtool::ByteSource& in, Decode decode, vtool::Frame* frame) {
  try {
    *frame = decode(in);
  } catch (const vtool::ToolError& e) {
    const std::string message = e.what();
    if (message.rfind(in.name() + ": ", 0) != 0)
      ReaderFail("an error that does not name the file");
    if (message.find('\n') != std::string::npos)
      ReaderFail("an error of more than one line");
    return false;
  }
  if (frame->size() != IMG_PIXELS) ReaderFail("a frame of the wrong size");
  return true;
}

inline void SameFrame(const vtool::Frame& got, const vtool::Frame& want) {
  if (got.size() != want.size()) ReaderFail("frames of different sizes");
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      fprintf(stderr, "pixel (%zu, %zu) is %d, the reference gives %d\n",
              i / IMG_SIDE, i % IMG_SIDE, got[i], want[i]);
      ReaderFail("the frame differs from the reference decoding");
    }
  }
}

// The first eight bytes as a size a file may claim (any int64, negative
// included), else 0.
inline int64_t ClaimedSize(const uint8_t* data, size_t size) {
  uint64_t v = 0;
  if (size >= 8)
    for (int i = 0; i < 8; ++i) v |= uint64_t{data[i]} << (8 * i);
  return static_cast<int64_t>(v);
}

}  // namespace vfuzz
