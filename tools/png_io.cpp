/*
 * Reads grayscale PNGs into 16-bit signed pixels and writes frames and RGB pictures as PNG,
 * through libpng. DecodePng and EncodePng set the jump points and turn a libpng error into false
 * plus a text in PngContext; their callers then close the file and throw. Reading goes from file
 * to raw rows to mapped pixels, while both writers hand finished rows to WritePng. A readable file
 * of an unwanted kind is no libpng error: it comes back without pixels, and ReadPngGray says why.
 */
#include "png_io.h"

#include <png.h>
#include <setjmp.h>

#include "output_file.h"
#include "pixel_map.h"
#include "tool_error.h"

namespace vtool {

namespace {

// libpng reports through longjmp; the message waits here until the caller,
// outside the jump, turns it into an error. Nothing with a destructor lives
// between setjmp and the jump.
struct PngContext {
  char message[256];
};

// libpng must not get control back from its error handler, so the jump ends it. A message of more
// than 255 characters is cut.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped here; with no handler given, libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Reads the header into width, height, depth and colour, then, if the caller
// gives room (pixels set), the image as 16-bit big-endian or 8-bit rows.
bool DecodePng(FILE* f, PngContext* ctx, png_uint_32* width,
               png_uint_32* height, int* depth, int* colour,
               std::vector<uint8_t>* pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx,
                                           OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    snprintf(ctx->message, sizeof ctx->message, "out of memory");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // An error in a libpng call below lands here. png and info are set before setjmp and not changed
  // after it, so their values still hold for the clean-up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_get_IHDR(png, info, width, height, depth, colour, nullptr, nullptr,
               nullptr);
  // The size limit bounds the buffer before it is allocated: 16384 x 16384 at 16 bits takes
  // 536,870,912 bytes. Depths under 8 are left out too, so depth / 8 below is not 0.
  const bool fits = *colour == PNG_COLOR_TYPE_GRAY &&
                    (*depth == 8 || *depth == 16) && *width <= 1u << 14 &&
                    *height <= 1u << 14;
  if (fits && pixels != nullptr) {
    const size_t stride = *width * (*depth / 8);
    pixels->resize(stride * *height);  // sized before any jump can come
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // An interlaced image comes in 7 passes that each fill in part of the same rows, so a pass
    // must get the buffer as the earlier ones left it.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 r = 0; r < *height; ++r)
        png_read_row(png, pixels->data() + r * stride, nullptr);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Writes rows of `depth`-bit samples of one colour type; false on a libpng
// error, whose text is in ctx.
bool EncodePng(FILE* f, PngContext* ctx, int width, int height, int depth,
               int colour, const uint8_t* rows, size_t stride) {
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
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r) png_write_row(png, rows + r * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void WritePng(const std::string& path, const std::string& shown, int width,
              int height, int depth, int colour,
              const std::vector<uint8_t>& rows) {
  FILE* f = OpenForWrite(path, shown);
  PngContext ctx{};
  // rows must hold height rows of equal length with no gaps, and height must not be 0, as the
  // stride is taken from the size alone.
  const size_t stride = rows.size() / height;
  const bool ok =
      EncodePng(f, &ctx, width, height, depth, colour, rows.data(), stride);
  if (!ok) {
    fclose(f);
    throw FileError(shown, std::string("cannot write PNG: ") + ctx.message);
  }
  CloseWritten(f, shown);
}

}  // namespace

bool PngSupported() { return true; }

Picture ReadPngGray(const std::string& path) {
  FILE* f = OpenForReading(path);
  PngContext ctx{};
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  std::vector<uint8_t> data;
  const bool ok = DecodePng(f, &ctx, &width, &height, &depth, &colour, &data);
  fclose(f);
  if (!ok) throw FileError(path, std::string("bad PNG: ") + ctx.message);
  // The order of these tests matters: DecodePng leaves data empty for a wrong colour type or depth
  // as well, so empty means too large only once both have passed.
  if (colour != PNG_COLOR_TYPE_GRAY)
    throw FileError(path, "PNG is not grayscale (colour type " +
                              std::to_string(colour) + ")");
  if (depth != 8 && depth != 16)
    throw FileError(
        path, "PNG bit depth " + std::to_string(depth) + ", need 8 or 16");
  if (data.empty())
    throw FileError(path, "PNG is " + std::to_string(width) + " x " +
                              std::to_string(height) + ", too large");
  Picture p{static_cast<int>(width), static_cast<int>(height),
            std::vector<int16_t>(static_cast<size_t>(width) * height)};
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    // The bytes 0x12, 0x34 make the sample 0x1234.
    p.pixels[i] = depth == 16 ? FromSample16(static_cast<uint16_t>(
                                    data[2 * i] << 8 | data[2 * i + 1]))
                              : FromSample8(data[i]);
  }
  return p;
}

void WritePngGray16(const std::string& path, const std::string& shown,
                    const int16_t* frame) {
  std::vector<uint8_t> rows(kFrameBytes);
  for (int i = 0; i < IMG_PIXELS; ++i) {
    const uint16_t s = ToSample16(frame[i]);
    rows[2 * i] = static_cast<uint8_t>(s >> 8);  // PNG is big-endian
    rows[2 * i + 1] = static_cast<uint8_t>(s);
  }
  WritePng(path, shown, IMG_SIDE, IMG_SIDE, 16, PNG_COLOR_TYPE_GRAY, rows);
}

void WritePngRgb(const std::string& path, const std::string& shown,
                 const RgbPicture& picture) {
  WritePng(path, shown, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
           picture.rgb);
}

}  // namespace vtool
