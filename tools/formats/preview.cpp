// SPDX-License-Identifier: BSD-3-Clause
#include "formats/preview.h"

#include <math.h>

#include "formats/file_window.h"
#include "veldarin.h"

namespace vtool {

namespace {

// DICOM packs several values into one string with backslashes between them, so "40\80" gives "40".
// Without a backslash, find returns npos and substr keeps the whole text.
std::string FirstValue(const std::string& text) {
  return text.substr(0, text.find('\\'));
}

// The file's window as levels of the frame's values, or false with the
// reason it does not apply.
bool FileLevels(const DicomFileInfo& file, bool values_stored,
                GrayLevels* levels, std::string* why) {
  // An empty reason tells DefaultLevels that there is no window to mention in its note.
  if (file.window_center.empty() || file.window_width.empty()) {
    *why = "";
    return false;
  }
  FileWindow w;
  if (!FileWindowOf(file.window_center, file.window_width, file.voi_function,
                    &w, why))
    return false;
  // The window is of modality values; stored ones get there exactly only
  // through a slope of 1 and a whole intercept.
  int64_t offset = 0;
  if (values_stored) {
    // A NaN intercept also fails here, as it never equals its floor. The 65536 limit keeps the
    // cast below in range.
    if (file.slope != 1 || file.intercept != floor(file.intercept) ||
        fabs(file.intercept) > 65536) {
      *why = "of rescaled values; --values stored keeps the stored ones";
      return false;
    }
    // With an intercept of -1024, stored value 1064 gets the level of modality value 40.
    offset = static_cast<int64_t>(file.intercept);
  }
  // v is an int because an int16_t could never pass 32767 to end the loop.
  for (int v = -32768; v <= 32767; ++v)
    (*levels)[static_cast<size_t>(v + 32768)] = FileWindowLevel(v + offset, w);
  return true;
}

}  // namespace

// Tabulates WindowLevel so that rendering costs one lookup a pixel. With the default window, 0
// lands on (4096 * 510 + 8191) / 16382 = 128.
GrayLevels LevelsOf(Window window) {
  GrayLevels levels;
  for (int v = -32768; v <= 32767; ++v)
    levels[static_cast<size_t>(v + 32768)] = WindowLevel(v, window);
  return levels;
}

RgbPicture RenderPreview(const int16_t* frame, const GrayLevels& levels) {
  RgbPicture p{IMG_SIDE, IMG_SIDE, std::vector<uint8_t>(IMG_PIXELS * 3)};
  for (int i = 0; i < IMG_PIXELS; ++i) {
    uint8_t* px = &p.rgb[3 * i];
    // Blank is tested before the lookup, since the table holds a gray level for that value too.
    if (frame[i] == IMG_BLANK) {
      px[0] = kBlankRgb[0];
      px[1] = kBlankRgb[1];
      px[2] = kBlankRgb[2];
    } else {
      px[0] = px[1] = px[2] = levels[static_cast<size_t>(frame[i] + 32768)];
    }
  }
  return p;
}

RgbPicture RenderPreview(const int16_t* frame, Window window) {
  return RenderPreview(frame, LevelsOf(window));
}

GrayLevels DefaultLevels(const int16_t* frame, const DicomFileInfo* file,
                         bool values_stored, std::string* note) {
  GrayLevels levels;
  std::string why;
  if (file != nullptr) {
    const std::string written =
        FirstValue(file->window_center) + "/" + FirstValue(file->window_width);
    if (FileLevels(*file, values_stored, &levels, &why)) {
      *note = "window " + written + " from the file";
      const std::string function = FirstValue(file->voi_function);
      if (!function.empty()) *note += " (" + function + ")";
      return levels;
    }
    if (!why.empty()) why = " (the file's window " + written + ": " + why + ")";
  }
  // The range starts inside out, so lo stays above hi exactly when no pixel passes the blank test.
  int lo = 32767, hi = -32768;
  for (int i = 0; i < IMG_PIXELS; ++i) {
    if (frame[i] == IMG_BLANK) continue;
    if (frame[i] < lo) lo = frame[i];
    if (frame[i] > hi) hi = frame[i];
  }
  if (lo > hi) {
    *note = "window -4096..4095: every pixel is blank" + why;
    return LevelsOf(Window{});
  }
  // One value alone shows black.
  const Window w{lo, hi > lo ? hi : lo + 1};
  *note = "window " + std::to_string(lo) + ".." + std::to_string(hi) +
          " from the data" + why;
  // For a frame whose values are all 7, w is 7..8: the 7s turn black and WindowLevel never divides
  // by zero, while the note still says 7..7.
  return LevelsOf(w);
}

}  // namespace vtool
