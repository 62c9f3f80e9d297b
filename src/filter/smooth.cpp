// SPDX-License-Identifier: BSD-3-Clause
#include "filter/smooth.h"

#include <string.h>

#include "filter/smooth_tables.h"
#include "frame/frame.h"

namespace veldarin {

int32_t SmthLoadKernel(int32_t kind, int32_t level, int32_t kernel[25],
                       int32_t* gain) {
  if ((kind != SMTH_SHARPEN && kind != SMTH_SMOOTH) || level < 1 || level > 5)
    return 0;
  // Each kind owns five consecutive entries, one per level: kind 1 at level 3 gives 1 * 5 + 3 - 1
  // = 7.
  const int32_t index = kind * 5 + level - 1;
  *gain = SMTH_GAIN[index];
  for (int i = 0; i < 25; ++i)
    kernel[i] = kind == SMTH_SHARPEN ? -SMTH_TEMPLATE[i] : SMTH_TEMPLATE[i];
  // Must follow the loop, which also fills entry 12 from the template; the centre is the one
  // weight that varies with level.
  kernel[12] = SMTH_CENTRE[index];
  return 1;
}

int32_t SmthBlankCorner(const int16_t* src, int32_t index) {
  // Row 2, column 2 is index 1026, and 1026 - 1024 - 2 = 0 is the first pixel of the frame; a
  // smaller row or column would read outside the window's rows.
  const int32_t up = index - 2 * IMG_SIDE, down = index + 2 * IMG_SIDE;
  return src[up - 2] == IMG_BLANK || src[up + 2] == IMG_BLANK ||
                 src[down - 2] == IMG_BLANK || src[down + 2] == IMG_BLANK
             ? 1
             : 0;
}

int32_t SmthConvolve(const int16_t* src, int32_t index,
                     const int32_t kernel[25], int32_t gain) {
  // |sum| stays below 2^31 for any 16-bit pixels, so 32 bits are exact.
  int32_t sum = 0;
  const int16_t* top = src + index - 2 * IMG_SIDE - 2;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      sum += kernel[i * 5 + j] * int32_t{top[i * IMG_SIDE + j]};
  // A zero sum still gives 1, because SmthScale adds one after its shifts.
  return SmthScale(sum, gain);
}

namespace {

// Columns 2 .. 509 of row r of the filtered frame, into out (the row's place
// in dst, or any other row of 512 pixels).
void SmthFilterRow(int16_t* out, const int16_t* src, int32_t r,
                   const int32_t kernel[25], int32_t gain) {
  for (int32_t c = 2; c < IMG_SIDE - 2; ++c) {
    const int32_t index = r * IMG_SIDE + c;
    const int32_t v = SmthBlankCorner(src, index)
                          ? int32_t{src[index]}
                          : SmthConvolve(src, index, kernel, gain);
    // The clamp also applies to pixels kept for a blank corner, whereas border columns are copied
    // without it.
    out[c] = PixClamped(v);
  }
}

}  // namespace

void SmthSharp_C(int16_t* dst, const int16_t* src, int32_t kind,
                 int32_t level) {
  // Supplies the two-pixel border that the loop below never writes.
  memcpy(dst, src, IMG_PIXELS * sizeof(int16_t));
  int32_t kernel[25];
  int32_t gain;
  if (SmthLoadKernel(kind, level, kernel, &gain) == 0) return;
  for (int32_t r = 2; r < IMG_SIDE - 2; ++r)
    SmthFilterRow(dst + r * IMG_SIDE, src, r, kernel, gain);
}

void Smooth_C(int16_t* out, const int16_t* src, int32_t kind, int32_t level,
              int32_t first, int32_t count) {
  int32_t kernel[25] = {};
  int32_t gain = 0;
  // The result is not checked, so kind and level must be valid: with the zero weights left in
  // place, each window without a blank corner would give 1 before clamping.
  SmthLoadKernel(kind, level, kernel, &gain);
  for (int32_t r = first; r < first + count; ++r, out += IMG_SIDE) {
    const int16_t* row = src + r * IMG_SIDE;
    memcpy(out, row, IMG_SIDE * sizeof(int16_t));
    SmthFilterRow(out, src, r, kernel, gain);
  }
}

void SmoothInPlace_C(int16_t* frame, int32_t kind, int32_t level) {
  SmthThroughRing(frame, [&](auto place, auto done) {
    // Rows must ascend: done(4) puts filtered row 2 back into frame, and the window of row 5
    // starts at row 3, still unfiltered.
    for (int32_t r = 2; r < IMG_SIDE - 2; ++r) {
      Smooth_C(place(r), frame, kind, level, r, 1);
      done(r);
    }
  });
}

void SmthCopyEdgeRows(int16_t* dst, const int16_t* src) {
  constexpr size_t kTwoRows = 2 * IMG_SIDE * sizeof(int16_t);
  // Counted in pixels, 510 * 512 = 261120, while kTwoRows is in bytes for memcpy.
  constexpr int32_t kBottom = (IMG_SIDE - 2) * IMG_SIDE;
  memcpy(dst, src, kTwoRows);
  memcpy(dst + kBottom, src + kBottom, kTwoRows);
}

}  // namespace veldarin
