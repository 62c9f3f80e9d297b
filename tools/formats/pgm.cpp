// SPDX-License-Identifier: BSD-3-Clause
// .pgm files: binary PGM (P5), one picture, 8- or 16-bit samples mapped
// as pixel_map.h says; written with maxval 65535.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/frame.h"
#include "base/tool_error.h"
#include "formats/format.h"
#include "formats/pixel_map.h"

namespace vtool {

namespace {

// a * b, false when it does not fit in 63 bits.
bool Multiply(int64_t a, int64_t b, int64_t* product) {
  return !__builtin_mul_overflow(a, b, product) && *product >= 0;
}

// A source read front to back through a small buffer, for headers.
class ByteReader {
 public:
  explicit ByteReader(const ByteSource& in) : in_(in) {}
  int Next() {
    if (at_ == held_) {
      held_ = in_.ReadAt(offset_, buffer_, sizeof buffer_);
      offset_ += static_cast<int64_t>(held_);
      at_ = 0;
      if (held_ == 0) return EOF;
    }
    return buffer_[at_++];
  }
  // Where the next byte Next() returns lies in the source.
  int64_t Offset() const { return offset_ - static_cast<int64_t>(held_ - at_); }

 private:
  const ByteSource& in_;
  uint8_t buffer_[512];
  size_t held_ = 0, at_ = 0;
  int64_t offset_ = 0;
};

// The next header field of a PNM file: whitespace and # comments skipped.
// False for anything but digits, or more than fit in 40 bits.
bool PnmField(ByteReader& in, int64_t* value) {
  int c = in.Next();
  while (c != EOF && (isspace(c) || c == '#')) {
    if (c == '#')
      while (c != EOF && c != '\n') c = in.Next();
    c = in.Next();
  }
  if (c == EOF || !isdigit(c)) return false;
  int64_t v = 0;
  while (c != EOF && isdigit(c)) {
    v = v * 10 + (c - '0');
    if (v > int64_t{1} << 40) return false;
    c = in.Next();
  }
  // Exactly one whitespace byte ends the field (and, after maxval, the header).
  if (c == EOF || !isspace(c)) return false;
  *value = v;
  return true;
}

Frame DecodePgm(const ByteSource& in, bool pad) {
  const std::string& name = in.name();
  ByteReader header(in);
  if (header.Next() != 'P' || header.Next() != '5')
    throw FileError(name, "not a binary PGM (no P5 magic)");
  int64_t width = 0, height = 0, maxval = 0;
  if (!PnmField(header, &width) || !PnmField(header, &height) ||
      !PnmField(header, &maxval))
    throw FileError(name, "bad PGM header");
  if (width < 1 || height < 1 || maxval < 1 || maxval > 65535)
    throw FileError(name, "bad PGM header: " + std::to_string(width) + " x " +
                              std::to_string(height) + ", maxval " +
                              std::to_string(maxval));
  CheckPictureSize(name, width, height, pad);

  // Both sides are at most kPadMaxSide now, but the products are checked
  // all the same: nothing here may wrap, in either build.
  const int64_t depth = maxval > 255 ? 2 : 1;
  const int64_t start = header.Offset();
  int64_t row_bytes = 0, wanted = 0;
  if (!Multiply(width, depth, &row_bytes) ||
      !Multiply(row_bytes, height, &wanted))
    throw FileError(name, "bad PGM header: sizes overflow");
  const int64_t held = std::max<int64_t>(in.size() - start, 0);
  if (wanted > held)
    throw FileError(name,
                    "truncated PGM: header promises " + std::to_string(wanted) +
                        " bytes of samples, file has " + std::to_string(held));

  Frame frame(IMG_PIXELS, IMG_BLANK);
  // Whole rows at a time, about 256 KB or one row.
  const int64_t rows_at_once =
      std::max<int64_t>(1, (int64_t{1} << 18) / row_bytes);
  std::vector<uint8_t> block(static_cast<size_t>(rows_at_once * row_bytes));
  const int64_t kept_columns = std::min<int64_t>(width, IMG_SIDE);
  for (int64_t row = 0; row < height; row += rows_at_once) {
    const int64_t rows = std::min(rows_at_once, height - row);
    const size_t bytes = static_cast<size_t>(rows * row_bytes);
    size_t got = 0;
    try {
      got = in.ReadAt(start + row * row_bytes, block.data(), bytes);
    } catch (const IoError& e) {
      throw FileError(name, "cannot read: " + e.reason);
    }
    if (got != bytes)
      throw FileError(name,
                      "truncated PGM: the file is shorter than when "
                      "it was opened");
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t* samples = block.data() + r * row_bytes;
      const int64_t y = row + r;
      int16_t* out =
          y < IMG_SIDE ? &frame[static_cast<size_t>(y) * IMG_SIDE] : nullptr;
      for (int64_t x = 0; x < width; ++x) {
        const int64_t s =
            depth == 2 ? int64_t{samples[2 * x]} << 8 | samples[2 * x + 1]
                       : int64_t{samples[x]};
        if (s > maxval)
          throw FileError(name, "PGM sample " + std::to_string(s) +
                                    " exceeds its maxval " +
                                    std::to_string(maxval));
        if (out != nullptr && x < kept_columns)
          out[x] = depth == 2 ? FromSample16(static_cast<uint16_t>(s))
                              : FromSample8(static_cast<uint8_t>(s));
      }
    }
  }
  return frame;
}

void EncodePgm(ByteSink& out, const int16_t* frame) {
  static const char kHeader[] = "P5\n512 512\n65535\n";
  const size_t header = sizeof kHeader - 1;
  std::vector<uint8_t> bytes(header + static_cast<size_t>(kFrameBytes));
  memcpy(bytes.data(), kHeader, header);
  for (int i = 0; i < IMG_PIXELS; ++i) {
    const uint16_t s = ToSample16(frame[i]);
    bytes[header + 2 * i] = static_cast<uint8_t>(s >> 8);  // PGM is big-endian
    bytes[header + 2 * i + 1] = static_cast<uint8_t>(s);
  }
  out.WriteAt(0, bytes.data(), bytes.size());
}

}  // namespace

extern const FileFormat kPgmFormat = {
    {".pgm", nullptr},
    Holds::kOneFrame,
    "P5 grayscale, 16-bit samples = pixel + 32768",
    [] { return true; },
    nullptr,
    DecodePgm,
    EncodePgm,
    nullptr,
    nullptr};

}  // namespace vtool
