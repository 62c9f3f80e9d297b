/*
 * Turns files into 512 x 512 frames and back, with FormatOf choosing the codec from the path's
 * extension. Raw files are checked for a whole number of frames and then read or written by frame
 * index, independent of the host's byte order. PGM and PNG input is decoded to a Picture of its
 * own size, which FitToFrame then accepts, pads or crops. WriteFrame sends raw, PGM and PNG output
 * through CommitAtomically, so a failed write leaves the old file in place, and hands DICOM output
 * to WriteDicomCapture. Most failures are thrown as a FileError naming the path, but the raw frame
 * calls return false and leave the message to their caller.
 */
#include "frame_io.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "dicom_io.h"
#include "output_file.h"
#include "pixel_map.h"
#include "png_io.h"
#include "tool_error.h"

namespace vtool {

namespace {

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// The handle closes the file on every way out, including the throws in the readers below.
FileHandle OpenForRead(const std::string& path) {
  return FileHandle(OpenForReading(path), fclose);
}

}  // namespace

// The caller owns the returned FILE and must close it.
FILE* OpenForReading(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw FileError(path, std::string("cannot open: ") + strerror(errno));
  // A folder opens on some systems and then reads as nothing.
  struct stat st;
  // The check is made on the open handle, so it describes the very file that will be read, even if
  // the name is pointed elsewhere meanwhile.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    throw FileError(path, "not a regular file");
  }
  return f;
}

namespace {

// Offsets need 64 bits: plain fseek takes a long, which on Windows ends at 2 GiB, or 4096 raw
// frames.
bool Seek(FILE* file, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Measures by seeking to the end of a handle of its own, so no caller's file position is
// disturbed.
int64_t FileSize(const std::string& path) {
  FileHandle f = OpenForRead(path);
#ifdef _WIN32
  if (_fseeki64(f.get(), 0, SEEK_END) != 0)
    throw FileError(path, "cannot seek");
  return _ftelli64(f.get());
#else
  if (fseeko(f.get(), 0, SEEK_END) != 0) throw FileError(path, "cannot seek");
  return static_cast<int64_t>(ftello(f.get()));
#endif
}

// tolower is undefined for negative values other than EOF, hence the cast to unsigned char for
// bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The next header field of a PNM file: whitespace and # comments skipped.
bool PnmField(FILE* f, long* value) {
  int c = fgetc(f);
  // A comment is eaten up to its newline, and the read after it fetches the first byte of the next
  // line, so several comments in a row are skipped too.
  while (c != EOF && (isspace(c) || c == '#')) {
    if (c == '#')
      while (c != EOF && c != '\n') c = fgetc(f);
    c = fgetc(f);
  }
  if (c == EOF || !isdigit(c)) return false;
  long v = 0;
  while (c != EOF && isdigit(c)) {
    v = v * 10 + (c - '0');
    // Testing after each digit stops long before v could overflow, however many digits the file
    // has. It also caps each side at 1,048,576.
    if (v > 1 << 20) return false;
    c = fgetc(f);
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
  // A dot that comes before the last slash belongs to a folder: "scans.raw/a" has no extension.
  // The dot stays in ext, and lower case makes ".PGM" match.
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

Frame FitToFrame(const std::string& path, const Picture& picture, bool pad) {
  const int w = picture.width, h = picture.height;
  if (!pad && (w != IMG_SIDE || h != IMG_SIDE))
    throw FileError(path, "image is " + std::to_string(w) + " x " +
                              std::to_string(h) +
                              ", need 512 x 512 (--pad pads with blank and "
                              "crops)");
  // Starting from an all-blank frame means that only the overlap has to be copied. A 600 x 400
  // picture with pad fills rows 0 to 399 with its first 512 columns and leaves rows 400 to 511
  // blank.
  Frame frame(IMG_PIXELS, IMG_BLANK);
  for (int r = 0; r < std::min(h, int{IMG_SIDE}); ++r)
    std::copy_n(&picture.pixels[static_cast<size_t>(r) * w],
                std::min(w, int{IMG_SIDE}), &frame[r * IMG_SIDE]);
  return frame;
}

int64_t RawFrameCount(const std::string& path) {
  const int64_t size = FileSize(path);
  // Zero is a multiple of the frame size, so the remainder test below would let an empty file
  // through.
  if (size == 0) throw FileError(path, "empty file, need 524288-byte frames");
  if (size % kFrameBytes != 0) {
    throw FileError(path,
                    "truncated raw: " + std::to_string(size) +
                        " bytes is not a whole number of 524288-byte frames "
                        "(last frame has " +
                        std::to_string(size % kFrameBytes) + " bytes)");
  }
  return size / kFrameBytes;
}

// Joins each pixel from its two bytes, low byte first: 34 12 reads as 0x1234 on any host. On
// false, the rows before the failure have already been overwritten.
bool ReadRawFrame(FILE* file, int64_t index, int16_t* frame) {
  static_assert(sizeof(int16_t) == 2);
  uint8_t bytes[IMG_SIDE * 2];
  if (!Seek(file, index * kFrameBytes)) return false;
  for (int r = 0; r < IMG_SIDE; ++r) {
    if (fread(bytes, sizeof bytes, 1, file) != 1) return false;
    int16_t* row = frame + r * IMG_SIDE;
    for (int c = 0; c < IMG_SIDE; ++c)
      row[c] = static_cast<int16_t>(bytes[2 * c] | bytes[2 * c + 1] << 8);
  }
  return true;
}

// The mirror of ReadRawFrame: -2 goes out as FE FF. A true result means the bytes were handed to
// stdio; a full disk may show only when the file is closed.
bool WriteRawFrame(FILE* file, int64_t index, const int16_t* frame) {
  uint8_t bytes[IMG_SIDE * 2];
  if (!Seek(file, index * kFrameBytes)) return false;
  for (int r = 0; r < IMG_SIDE; ++r) {
    const int16_t* row = frame + r * IMG_SIDE;
    for (int c = 0; c < IMG_SIDE; ++c) {
      const uint16_t v = static_cast<uint16_t>(row[c]);
      bytes[2 * c] = static_cast<uint8_t>(v);
      bytes[2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (fwrite(bytes, sizeof bytes, 1, file) != 1) return false;
  }
  return true;
}

Picture ReadPgm(const std::string& path) {
  FileHandle f = OpenForRead(path);
  long width = 0, height = 0, maxval = 0;
  if (fgetc(f.get()) != 'P' || fgetc(f.get()) != '5')
    throw FileError(path, "not a binary PGM (no P5 magic)");
  // The fields must be read in this order, and PnmField eats one whitespace byte after maxval,
  // which leaves the file at the first sample.
  if (!PnmField(f.get(), &width) || !PnmField(f.get(), &height) ||
      !PnmField(f.get(), &maxval))
    throw FileError(path, "bad PGM header");
  if (width < 1 || height < 1 || maxval < 1 || maxval > 65535)
    throw FileError(path, "bad PGM header: " + std::to_string(width) + " x " +
                              std::to_string(height) + ", maxval " +
                              std::to_string(maxval));
  // PGM stores samples in one byte up to maxval 255 and in two above it.
  const bool wide = maxval > 255;
  // The cast comes before the product because long has 32 bits on Windows.
  const size_t count = static_cast<size_t>(width) * height;
  std::vector<uint8_t> data(count * (wide ? 2 : 1));
  const size_t got = fread(data.data(), 1, data.size(), f.get());
  if (got != data.size())
    throw FileError(
        path, "truncated PGM: header promises " + std::to_string(data.size()) +
                  " bytes of samples, file has " + std::to_string(got));
  Picture p{static_cast<int>(width), static_cast<int>(height),
            std::vector<int16_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    // Two-byte samples have their high byte first: 01 02 is 258.
    const long s = wide ? data[2 * i] << 8 | data[2 * i + 1] : data[i];
    if (s > maxval)
      throw FileError(path, "PGM sample " + std::to_string(s) +
                                " exceeds its maxval " +
                                std::to_string(maxval));
    // The sample width alone picks the mapping. Samples are not stretched to maxval, so 100 maps
    // the same under maxval 100 as under 255.
    p.pixels[i] = wide ? FromSample16(static_cast<uint16_t>(s))
                       : FromSample8(static_cast<uint8_t>(s));
  }
  return p;
}

void WritePgm(FILE* file, const int16_t* frame) {
  fprintf(file, "P5\n%d %d\n65535\n", IMG_SIDE, IMG_SIDE);
  uint8_t bytes[IMG_SIDE * 2];
  for (int r = 0; r < IMG_SIDE; ++r) {
    for (int c = 0; c < IMG_SIDE; ++c) {
      const uint16_t s = ToSample16(frame[r * IMG_SIDE + c]);
      bytes[2 * c] = static_cast<uint8_t>(s >> 8);  // PGM is big-endian
      bytes[2 * c + 1] = static_cast<uint8_t>(s);
    }
    // A failed write sets the stream's error flag, which CloseWritten tests, so the result is not
    // looked at here.
    fwrite(bytes, sizeof bytes, 1, file);
  }
}

Frame ReadFrame(const std::string& path, bool pad) {
  switch (FormatOf(path)) {
    case Format::kRaw: {
      // Raw input has no use for pad: its size must be exactly one frame.
      const int64_t frames = RawFrameCount(path);
      if (frames != 1)
        throw FileError(path, "holds " + std::to_string(frames) +
                                  " frames; only .raw output takes a "
                                  "sequence");
      Frame frame(IMG_PIXELS);
      FileHandle f = OpenForRead(path);
      if (!ReadRawFrame(f.get(), 0, frame.data()))
        throw FileError(path, "read error");
      return frame;
    }
    case Format::kPgm:
      return FitToFrame(path, ReadPgm(path), pad);
    case Format::kPng:
      return FitToFrame(path, ReadPngGray(path), pad);
    case Format::kDicom:
      return ReadOneDicomFrame(path, pad);
  }
  return Frame();
}

void WriteFrame(const std::string& path, const int16_t* frame) {
  const Format format = FormatOf(path);
  // DICOM leaves before the commit below, with the final path and no temporary one.
  if (format == Format::kDicom) return WriteDicomCapture(path, frame);
  CommitAtomically(path, [&](const std::string& tmp) {
    if (format == Format::kPng) {
      // The temporary name is the file to write, and path is the name for error messages.
      WritePngGray16(tmp, path, frame);
      return;
    }
    FILE* f = OpenForWrite(tmp, path);
    if (format == Format::kRaw) {
      WriteRawFrame(f, 0, frame);
    } else {
      WritePgm(f, frame);
    }
    // Closing belongs inside the callback: a failed flush then throws before the rename, and the
    // old file survives.
    CloseWritten(f, path);
  });
}

}  // namespace vtool
