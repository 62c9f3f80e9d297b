// SPDX-License-Identifier: BSD-3-Clause
// The one table of formats: every file name the tool takes is found here.
#include <ctype.h>
#include <sys/stat.h>

#include <iterator>
#include <vector>

#include "base/tool_error.h"
#include "dicom/dicom.h"
#include "formats/format.h"

namespace vtool {

// Each format's entry, defined in its own file.
extern const FileFormat kRawFormat, kPgmFormat, kPngFormat, kDicomFormat;

namespace {

// One line a format, in the order the usage text and messages list them.
const FileFormat* const kFormats[] = {
    &kRawFormat,
    &kPgmFormat,
    &kPngFormat,
    &kDicomFormat,
};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// ".raw, .pgm, .png or .dcm".
std::string FirstExtensions() {
  std::string list;
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    if (i > 0) list += i + 1 < std::size(kFormats) ? ", " : " or ";
    list += kFormats[i]->extensions[0];
  }
  return list;
}

bool NamesFolder(const std::string& path) {
  if (path.empty()) return false;
  const char last = path.back();
  if (last == '/' || last == '\\') return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const FileFormat& FormatOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  const std::string ext =
      dot == std::string::npos || (slash != std::string::npos && dot < slash)
          ? ""
          : Lower(path.substr(dot));
  for (const FileFormat* format : kFormats)
    for (const char* e : format->extensions)
      if (e != nullptr && ext == e) return *format;
  // A folder, or a DICOM file under a name without its extension (archives
  // name files by number or UID), is read as DICOM.
  if (NamesFolder(path) || HasDicomPreamble(path))
    for (const FileFormat* format : kFormats)
      if (format->holds == Holds::kSeries) return *format;
  throw FileError(path, "unknown format (use " + FirstExtensions() + ")");
}

bool CanWrite(const FileFormat& format) { return format.built(); }

ToolError Unsupported(const std::string& path, const FileFormat& format) {
  return format.unsupported(path);
}

std::vector<const FileFormat*> AllFormats() {
  return {std::begin(kFormats), std::end(kFormats)};
}

Frame ReadFrame(const std::string& path, bool pad) {
  const FileFormat& format = FormatOf(path);
  if (format.read != nullptr) return format.read(path, pad);
  InputFile in(path);
  return format.decode(in, pad);
}

void WriteFrame(const std::string& path, const int16_t* frame) {
  const FileFormat& format = FormatOf(path);
  if (!CanWrite(format)) throw Unsupported(path, format);
  if (format.write != nullptr) return format.write(path, frame);
  OutputFile out(path);
  format.encode(out, frame);
  out.Commit();
}

}  // namespace vtool
