// SPDX-License-Identifier: BSD-3-Clause
#include "run/log_scale.h"

#include "base/tool_error.h"
#include "veldarin.h"

namespace vtool {

// Puts pixels on the logarithmic scale in place: a file's bits, sign and intercept give the range,
// a table holds one level for each value in it, and each pixel is looked up by its distance from
// the least value. The table is carried from frame to frame.
LogRange LogRangeOf(const DicomFileInfo* file, bool values_stored) {
  LogRange r;
  if (file == nullptr) return r;
  r.bits = file->bits_stored;
  // 12 signed bits start at -2048; an intercept of -1024 then moves that to -3072.
  r.vmin = file->is_signed ? -(int32_t{1} << (r.bits - 1)) : 0;
  if (!values_stored) r.vmin += static_cast<int32_t>(file->intercept);
  return r;
}

std::vector<int16_t> LogTable(int bits) {
  const uint32_t n = uint32_t{1} << bits;
  std::vector<int16_t> table(n);
  for (uint32_t u = 0; u < n; ++u)
    table[u] = static_cast<int16_t>(LogLevel(u, bits));
  return table;
}

void ToLogScale(int16_t* frame, const LogRange& range,
                const std::vector<int16_t>& table) {
  const int32_t top = static_cast<int32_t>(table.size()) - 1;
  for (int i = 0; i < IMG_PIXELS; ++i) {
    // Tested before the clamp, which would turn a blank into an ordinary level.
    if (frame[i] == IMG_BLANK) continue;
    int32_t u = frame[i] - range.vmin;
    // Keeps the index inside the table: for 12 bits from 0, -5 reads entry 0 and 5000 entry 4095.
    u = u < 0 ? 0 : (u > top ? top : u);
    frame[i] = table[static_cast<size_t>(u)];
  }
}

void SeriesToLogScale(DicomSeries* series, bool values_stored) {
  std::vector<int16_t> table;  // of the bits of the frame before, mostly all
  int table_bits = 0;
  for (size_t i = 0; i < series->frames.size(); ++i) {
    const DicomFileInfo* file =
        series->files.empty()
            ? nullptr
            : &series->files[static_cast<size_t>(series->file_of_frame[i])];
    // Values that are logarithms already would be taken twice.
    if (file != nullptr && file->pixel_intensity == "LOG")
      throw FileError(file->path,
                      "its Pixel Intensity Relationship is LOG: the values "
                      "are logarithms already; subtract without --log");
    const LogRange range = LogRangeOf(file, values_stored);
    // Only a change of bits needs a new table: it is indexed from vmin, so frames with different
    // intercepts share it.
    if (range.bits != table_bits) {
      table = LogTable(range.bits);
      table_bits = range.bits;
    }
    ToLogScale(series->frames[i].data(), range, table);
  }
}

}  // namespace vtool
