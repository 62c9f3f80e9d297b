// SPDX-License-Identifier: BSD-3-Clause
#include "formats/png.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/tool_error.h"
#include "formats/pixel_map.h"

namespace vtool {

namespace {

// libpng reports through longjmp; what went wrong waits here until the
// caller, outside the jump, turns it into an error. The functions that call
// setjmp hold nothing with a destructor, and the callbacks that libpng
// calls finish their C++ work before any png_error.
struct PngContext {
  char message[256] = "";     // libpng's own words
  char io_message[512] = "";  // the whole line of a failed read or write
  bool io_failed = false;
  const ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
  int64_t offset = 0;            // of the next read or write
  std::vector<uint8_t> pending;  // written bytes not yet passed on
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

size_t ReadSome(PngContext* ctx, uint8_t* data, size_t n) {
  try {
    const size_t got = ctx->source->ReadAt(ctx->offset, data, n);
    ctx->offset += static_cast<int64_t>(got);
    return got;
  } catch (const std::exception& e) {
    snprintf(ctx->io_message, sizeof ctx->io_message, "%s", e.what());
    ctx->io_failed = true;
    return 0;
  }
}

void ReadBytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  const size_t got = ReadSome(ctx, data, length);
  if (ctx->io_failed) png_error(png, "read failed");
  if (got != length) png_error(png, "file ends early");
}

bool PassOn(PngContext* ctx, const uint8_t* data, size_t n) {
  try {
    ctx->sink->WriteAt(ctx->offset, data, n);
    ctx->offset += static_cast<int64_t>(n);
    return true;
  } catch (const std::exception& e) {
    snprintf(ctx->io_message, sizeof ctx->io_message, "%s", e.what());
    ctx->io_failed = true;
    return false;
  }
}

bool FlushSome(PngContext* ctx) {
  if (!PassOn(ctx, ctx->pending.data(), ctx->pending.size())) return false;
  ctx->pending.clear();
  return true;
}

// pending has room for this many bytes from the start: nothing is
// allocated while libpng writes.
constexpr size_t kWriteBuffer = 1 << 16;

void WriteBytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->pending.size() + length > kWriteBuffer && !FlushSome(ctx))
    png_error(png, "write failed");
  if (length >= kWriteBuffer) {
    if (!PassOn(ctx, data, length)) png_error(png, "write failed");
    return;
  }
  ctx->pending.insert(ctx->pending.end(), data, data + length);
}

void FlushBytes(png_structp png) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!FlushSome(ctx)) png_error(png, "write failed");
}

// The known ancillary chunks, none of which the tool needs: skipped
// unread, so that none is held in memory whatever length it claims.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0tRNS\0zTXt";
constexpr int kSkippedCount = static_cast<int>(sizeof kSkippedChunks / 5);

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
};

enum class Decoded { kFrame, kError, kNotGray, kBadDepth, kBadSize };

// Decodes into frame (filled with blank beforehand) through row, a buffer
// of kPadMaxSide 16-bit samples; the header's fields go to header.
Decoded DecodeRows(PngContext* ctx, bool pad, int16_t* frame, uint8_t* row,
                   PngHeader* header) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx,
                                           OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    snprintf(ctx->message, sizeof ctx->message, "out of memory");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Decoded::kError;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded::kError;
  }
  png_set_read_fn(png, ctx, ReadBytes);
  png_set_user_limits(png, kPadMaxSide, kPadMaxSide);
  png_set_chunk_malloc_max(png, kPngChunkMax);
  png_set_chunk_cache_max(png, 16);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                              kSkippedCount);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->depth,
               &header->colour, &header->interlace, nullptr, nullptr);
  Decoded result = Decoded::kFrame;
  if (header->colour != PNG_COLOR_TYPE_GRAY) {
    result = Decoded::kNotGray;
  } else if (header->depth != 8 && header->depth != 16) {
    result = Decoded::kBadDepth;
  } else if ((!pad &&
              (header->width != IMG_SIDE || header->height != IMG_SIDE)) ||
             header->width > kPadMaxSide || header->height > kPadMaxSide) {
    result = Decoded::kBadSize;
  }
  if (result != Decoded::kFrame) {
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
  }
  // No png_set_interlace_handling: an interlaced picture comes a pass row
  // at a time, each placed here, so that only one row is ever held.
  const bool adam7 = header->interlace == PNG_INTERLACE_ADAM7;
  const int passes = adam7 ? 7 : 1;
  const int bytes = header->depth / 8;
  png_read_update_info(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 columns =
        adam7 ? PNG_PASS_COLS(header->width, pass) : header->width;
    const png_uint_32 rows =
        adam7 ? PNG_PASS_ROWS(header->height, pass) : header->height;
    if (columns == 0 || rows == 0) continue;  // libpng skips it too
    for (png_uint_32 y = 0; y < rows; ++y) {
      png_read_row(png, row, nullptr);
      const png_uint_32 at_y = adam7 ? PNG_ROW_FROM_PASS_ROW(y, pass) : y;
      if (at_y >= IMG_SIDE) continue;
      int16_t* out = frame + at_y * IMG_SIDE;
      for (png_uint_32 x = 0; x < columns; ++x) {
        const png_uint_32 at_x = adam7 ? PNG_COL_FROM_PASS_COL(x, pass) : x;
        if (at_x >= IMG_SIDE) break;
        out[at_x] = bytes == 2 ? FromSample16(static_cast<uint16_t>(
                                     row[2 * x] << 8 | row[2 * x + 1]))
                               : FromSample8(row[x]);
      }
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return Decoded::kFrame;
}

// Writes rows of `depth`-bit samples of one colour type; false on a libpng
// error, whose text is in ctx.
bool EncodeRows(PngContext* ctx, int width, int height, int depth, int colour,
                const uint8_t* rows, size_t stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx,
                                            OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    snprintf(ctx->message, sizeof ctx->message, "out of memory");
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, WriteBytes, FlushBytes);
  png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r) png_write_row(png, rows + r * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void EncodePng(ByteSink& out, int width, int height, int depth, int colour,
               const std::vector<uint8_t>& rows) {
  PngContext ctx;
  ctx.sink = &out;
  ctx.pending.reserve(kWriteBuffer);
  const size_t stride = rows.size() / height;
  const bool ok =
      EncodeRows(&ctx, width, height, depth, colour, rows.data(), stride) &&
      FlushSome(&ctx);
  if (ctx.io_failed) throw ToolError(ctx.io_message);
  if (!ok)
    throw FileError(out.name(),
                    std::string("cannot write PNG: ") + ctx.message);
}

Frame DecodePngGray(const ByteSource& in, bool pad) {
  const std::string& name = in.name();
  // The size first, from the header's own bytes, so that a picture the
  // command cannot take is refused before libpng sees it.
  uint8_t head[24];
  if (in.ReadAt(0, head, sizeof head) == sizeof head &&
      png_sig_cmp(head, 0, 8) == 0 && memcmp(head + 12, "IHDR", 4) == 0) {
    const png_uint_32 width = png_get_uint_32(head + 16);
    const png_uint_32 height = png_get_uint_32(head + 20);
    if (width > 0 && height > 0 && width <= PNG_UINT_31_MAX &&
        height <= PNG_UINT_31_MAX)
      CheckPictureSize(name, width, height, pad);
  }

  PngContext ctx;
  ctx.source = &in;
  Frame frame(IMG_PIXELS, IMG_BLANK);
  std::vector<uint8_t> row(static_cast<size_t>(kPadMaxSide) * 2);
  PngHeader header;
  const Decoded result =
      DecodeRows(&ctx, pad, frame.data(), row.data(), &header);
  switch (result) {
    case Decoded::kFrame:
      return frame;
    case Decoded::kError:
      if (ctx.io_failed) throw ToolError(ctx.io_message);
      throw FileError(name, std::string("bad PNG: ") + ctx.message);
    case Decoded::kNotGray:
      throw FileError(name, "PNG is not grayscale (colour type " +
                                std::to_string(header.colour) + ")");
    case Decoded::kBadDepth:
      throw FileError(name, "PNG bit depth " + std::to_string(header.depth) +
                                ", need 8 or 16");
    case Decoded::kBadSize:
      CheckPictureSize(name, header.width, header.height, pad);
      break;
  }
  throw FileError(name, "bad PNG");
}

void EncodePngGray16(ByteSink& out, const int16_t* frame) {
  std::vector<uint8_t> rows(static_cast<size_t>(kFrameBytes));
  for (int i = 0; i < IMG_PIXELS; ++i) {
    const uint16_t s = ToSample16(frame[i]);
    rows[2 * i] = static_cast<uint8_t>(s >> 8);  // PNG is big-endian
    rows[2 * i + 1] = static_cast<uint8_t>(s);
  }
  EncodePng(out, IMG_SIDE, IMG_SIDE, 16, PNG_COLOR_TYPE_GRAY, rows);
}

}  // namespace

extern const FileFormat kPngFormat = {
    {".png", nullptr},   Holds::kOneFrame, kPngUsage,
    [] { return true; }, PngUnsupported,   DecodePngGray,
    EncodePngGray16,     nullptr,          nullptr};

void EncodePngRgb(ByteSink& out, const RgbPicture& picture) {
  EncodePng(out, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
            picture.rgb);
}

}  // namespace vtool
