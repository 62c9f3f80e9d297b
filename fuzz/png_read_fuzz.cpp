// SPDX-License-Identifier: BSD-3-Clause
// The PNG reader, with and without --pad, against libpng decoding the
// whole picture with its own interlace handling (for the small pictures a
// fuzz input holds), and on a source whose size claims more than there is.
#include <png.h>
#include <setjmp.h>

#include <vector>

#include "formats/pixel_map.h"
#include "reader_check.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size, at;
};

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* b = static_cast<Bytes*>(png_get_io_ptr(png));
  if (n > b->size - b->at) png_error(png, "end of data");
  memcpy(out, b->data + b->at, n);
  b->at += n;
}

void Quiet(png_structp, png_const_charp) {}

// The whole picture, as plain libpng reads it; false where it refuses it or
// where the picture is larger than a reference should hold. Nothing with a
// destructor is made between setjmp and the end.
bool ReferencePng(const uint8_t* data, size_t size, png_uint_32* width,
                  png_uint_32* height, int* depth, std::vector<uint8_t>* image,
                  std::vector<png_bytep>* rows) {
  Bytes b{data, size, 0};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &b, ReadBytes);
  png_set_user_limits(png, 1 << 14, 1 << 14);
  png_set_chunk_malloc_max(png, 1 << 20);
  // Every ancillary chunk skipped, as the tool's reader does: the pixels
  // are what is compared, and a chunk may claim 2 GB.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  int colour = 0;
  png_get_IHDR(png, info, width, height, depth, &colour, nullptr, nullptr,
               nullptr);
  const uint64_t bytes = uint64_t{*width} * *height * (*depth == 16 ? 2 : 1);
  if (colour != PNG_COLOR_TYPE_GRAY || (*depth != 8 && *depth != 16) ||
      bytes > (uint64_t{1} << 24)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = *width * (*depth / 8);
  image->resize(stride * *height);  // sized before any jump can come
  rows->resize(*height);
  for (png_uint_32 r = 0; r < *height; ++r)
    (*rows)[r] = image->data() + r * stride;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtool;
  const MemorySource in("in.png", data, size);
  png_uint_32 width = 0, height = 0;
  int depth = 0;
  std::vector<uint8_t> image;
  std::vector<png_bytep> rows;
  const bool reference =
      ReferencePng(data, size, &width, &height, &depth, &image, &rows);
  for (bool pad : {false, true}) {
    auto decode = [pad](const ByteSource& s) {
      return FormatOf("in.png").decode(s, pad);
    };
    Frame got;
    // The reader may refuse what plain libpng reads (it has limits), and
    // read what plain libpng refuses (it skips every ancillary chunk); where
    // both give a picture they must agree.
    if (vfuzz::Decodes(in, decode, &got) && reference) {
      if (!pad && (width != 512 || height != 512))
        vfuzz::ReaderFail("a picture other than 512 x 512 without --pad");
      Frame want(IMG_PIXELS, IMG_BLANK);
      const size_t stride = width * (depth / 8);
      for (png_uint_32 y = 0; y < height && y < 512; ++y)
        for (png_uint_32 x = 0; x < width && x < 512; ++x) {
          const uint8_t* s = image.data() + y * stride + x * (depth / 8);
          want[y * 512 + x] =
              depth == 16
                  ? FromSample16(static_cast<uint16_t>(s[0] << 8 | s[1]))
                  : FromSample8(s[0]);
        }
      vfuzz::SameFrame(got, want);
    }
    const vfuzz::ClaimedSizeSource lying(data, size,
                                         static_cast<int64_t>(size) + 4096);
    vfuzz::Decodes(lying, decode, &got);
  }
  return 0;
}
