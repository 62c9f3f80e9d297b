// SPDX-License-Identifier: BSD-3-Clause
// The PGM reader, with and without --pad, against a reference decoding that
// holds the whole picture (for the small pictures a fuzz input can hold),
// and on a source whose size claims more than the bytes there are.
#include <ctype.h>

#include <vector>

#include "formats/pixel_map.h"
#include "reader_check.h"

namespace {

// The PNM rules read plainly: "P5", three decimal fields each after
// whitespace or comments, one whitespace byte, then the samples. Returns
// false for anything the tool must refuse.
bool ReferencePgm(const uint8_t* data, size_t size, bool pad,
                  vtool::Frame* frame) {
  size_t at = 0;
  if (size < 2 || data[0] != 'P' || data[1] != '5') return false;
  at = 2;
  uint64_t fields[3];
  for (uint64_t& field : fields) {
    while (at < size && (isspace(data[at]) || data[at] == '#')) {
      if (data[at] == '#')
        while (at < size && data[at] != '\n') ++at;
      if (at < size) ++at;
    }
    if (at >= size || !isdigit(data[at])) return false;
    field = 0;
    while (at < size && isdigit(data[at])) {
      field = field * 10 + (data[at++] - '0');
      if (field > (uint64_t{1} << 40)) return false;
    }
    if (at >= size || !isspace(data[at])) return false;
    ++at;
  }
  const uint64_t width = fields[0], height = fields[1], maxval = fields[2];
  if (width < 1 || height < 1 || maxval < 1 || maxval > 65535) return false;
  if (!pad && (width != 512 || height != 512)) return false;
  if (width > vtool::kPadMaxSide || height > vtool::kPadMaxSide) return false;
  const uint64_t depth = maxval > 255 ? 2 : 1;
  if (width * height * depth > size - at) return false;
  frame->assign(IMG_PIXELS, IMG_BLANK);
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      const uint8_t* s = data + at + (y * width + x) * depth;
      const uint64_t v = depth == 2 ? uint64_t{s[0]} << 8 | s[1] : s[0];
      if (v > maxval) return false;
      if (y < 512 && x < 512)
        (*frame)[y * 512 + x] =
            depth == 2 ? vtool::FromSample16(static_cast<uint16_t>(v))
                       : vtool::FromSample8(static_cast<uint8_t>(v));
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtool;
  const MemorySource in("in.pgm", data, size);
  for (bool pad : {false, true}) {
    auto decode = [pad](const ByteSource& s) {
      return FormatOf("in.pgm").decode(s, pad);
    };
    Frame got, want;
    const bool decoded = vfuzz::Decodes(in, decode, &got);
    if (decoded != ReferencePgm(data, size, pad, &want))
      vfuzz::ReaderFail(decoded ? "a PGM decoded that the rules refuse"
                                : "a good PGM refused");
    if (decoded) vfuzz::SameFrame(got, want);
    // Claiming more than there is must end in an error, never a read past
    // the bytes.
    const vfuzz::ClaimedSizeSource lying(data, size,
                                         static_cast<int64_t>(size) + 4096);
    vfuzz::Decodes(lying, decode, &got);
  }
  return 0;
}
