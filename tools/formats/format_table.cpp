#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "dicom/write.h"
#include "formats/format.h"
#include "formats/pixel_map.h"
#include "formats/png.h"

namespace vtool {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

void SwapBytes(int16_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(pixels[i]);
    pixels[i] = static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
  }
}

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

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

}  // namespace

Format FormatOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  const std::string ext =
      dot == std::string::npos || (slash != std::string::npos && dot < slash)
          ? ""
          : Lower(path.substr(dot));
  if (ext == ".raw") return Format::kRaw;
  if (ext == ".pgm") return Format::kPgm;
  if (ext == ".png") return Format::kPng;
  if (IsDicomName(path)) return Format::kDicom;
  throw FileError(path, "unknown format (use .raw, .pgm, .png or .dcm)");
}

bool CanWrite(Format format) {
  if (format == Format::kDicom) return DicomSupported();
  return format != Format::kPng || PngSupported();
}

ToolError Unsupported(const std::string& path, Format format) {
  return format == Format::kDicom ? DicomUnsupported(path)
                                  : PngUnsupported(path);
}

void CheckPictureSize(const std::string& name, int64_t width, int64_t height,
                      bool pad) {
  const std::string size =
      "image is " + std::to_string(width) + " x " + std::to_string(height);
  if (!pad && (width != IMG_SIDE || height != IMG_SIDE))
    throw FileError(name, size +
                              ", need 512 x 512 (--pad pads with blank and "
                              "crops)");
  if (width < 1 || height < 1 || width > kPadMaxSide || height > kPadMaxSide)
    throw FileError(name, size + ", larger than --pad takes (" +
                              std::to_string(kPadMaxSide) + " x " +
                              std::to_string(kPadMaxSide) + ")");
}

int64_t RawFrameCount(const std::string& name, int64_t size) {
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
  if (index < 0 || index > std::numeric_limits<int64_t>::max() / kFrameBytes)
    throw FileError(in.name(), "has no " + which);
  size_t got = 0;
  try {
    got = in.ReadAt(index * kFrameBytes, frame, kFrameBytes);
  } catch (const IoError& e) {
    throw FileError(in.name(), "cannot read " + which + ": " + e.reason);
  }
  if (got != static_cast<size_t>(kFrameBytes))
    throw FileError(in.name(), which +
                                   " ends early: the file is shorter "
                                   "than when it was opened");
  if (!kLittleEndian) SwapBytes(frame, IMG_PIXELS);
}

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

Frame DecodeFrame(const ByteSource& in, Format format, bool pad) {
  switch (format) {
    case Format::kRaw: {
      const int64_t frames = RawFrameCount(in.name(), in.size());
      if (frames != 1)
        throw FileError(in.name(), "holds " + std::to_string(frames) +
                                       " frames; only .raw output takes a "
                                       "sequence");
      Frame frame(IMG_PIXELS);
      ReadRawFrame(in, 0, frame.data());
      return frame;
    }
    case Format::kPgm:
      return DecodePgm(in, pad);
    case Format::kPng:
      return DecodePngGray(in, pad);
    case Format::kDicom: {
      DicomSeries s = ReadDicomSource(in, pad, DicomValues::kModality);
      if (s.frames.size() != 1)
        throw FileError(in.name(), "holds " + std::to_string(s.frames.size()) +
                                       " frames; one is needed here");
      return std::move(s.frames[0]);
    }
  }
  return Frame();
}

Frame ReadFrame(const std::string& path, bool pad) {
  const Format format = FormatOf(path);
  // A DICOM name may be a folder of files.
  if (format == Format::kDicom) return ReadOneDicomFrame(path, pad);
  InputFile in(path);
  return DecodeFrame(in, format, pad);
}

void EncodeFrame(ByteSink& out, Format format, const int16_t* frame) {
  switch (format) {
    case Format::kRaw:
      WriteRawFrame(out, 0, frame);
      return;
    case Format::kPgm:
      EncodePgm(out, frame);
      return;
    case Format::kPng:
      EncodePngGray16(out, frame);
      return;
    case Format::kDicom:
      EncodeDicomCapture(out, frame);
      return;
  }
}

void WriteFrame(const std::string& path, const int16_t* frame) {
  const Format format = FormatOf(path);
  if (!CanWrite(format)) throw Unsupported(path, format);
  // A DICOM name may be a folder, of one file here.
  if (format == Format::kDicom) return WriteDicomCapture(path, frame);
  OutputFile out(path);
  EncodeFrame(out, format, frame);
  out.Commit();
}

}  // namespace vtool
