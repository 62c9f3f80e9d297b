#include "dicom/decode.h"

#include <gdcmAttribute.h>
#include <gdcmImageReader.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>
#include <gdcmUIDs.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/tool_error.h"

namespace vtool {

namespace {

void QuietGdcm() {
  // GDCM reports to stderr by default; the tool's errors are one line each.
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetError(false);
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// A short text attribute, or "" when absent. Long values are cut: they only
// go into messages and a few copied attributes.
std::string Text(const gdcm::DataSet& ds, uint16_t group, uint16_t element) {
  const gdcm::Tag tag(group, element);
  if (!ds.FindDataElement(tag)) return "";
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr || bv->GetPointer() == nullptr) return "";
  const size_t n = std::min<size_t>(bv->GetLength(), 256);
  return Trim(std::string(bv->GetPointer(), n));
}

// An image pixel module US attribute (0028,element) as text, "" if absent.
std::string UsText(const gdcm::DataSet& ds, uint16_t element) {
  const gdcm::Tag tag(0x0028, element);
  if (!ds.FindDataElement(tag)) return "";
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr || bv->GetLength() != 2) return "";
  uint16_t v = 0;
  memcpy(&v, bv->GetPointer(), 2);
  return std::to_string(v);
}

// A whole number written as IS or DS text.
bool ParseWhole(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// A DS value; "" leaves *value as it is.
bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return true;
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  while (*end == ' ') ++end;
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Pixel Padding Value and Range Limit hold stored values, unsigned or signed
// as the pixels are.
bool PaddingValue(const gdcm::DataSet& ds, uint16_t element, bool is_signed,
                  int32_t* value) {
  const gdcm::Tag tag(0x0028, element);
  if (!ds.FindDataElement(tag)) return false;
  const gdcm::DataElement& de = ds.GetDataElement(tag);
  const gdcm::ByteValue* bv = de.GetByteValue();
  if (bv == nullptr || bv->GetLength() != 2) return false;
  uint16_t raw = 0;
  memcpy(&raw, bv->GetPointer(), 2);
  // GDCM has put the bytes in the machine's order, for big endian files too.
  *value = is_signed ? int32_t{static_cast<int16_t>(raw)} : int32_t{raw};
  return true;
}

std::string Number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// A decoded frame of any size whose size CheckPictureSize has passed: placed
// at the top left, cut off past column and row 511 and padded with blank.
Frame FitToFrame(const std::vector<int16_t>& pixels, int64_t width,
                 int64_t height) {
  Frame frame(IMG_PIXELS, IMG_BLANK);
  const int64_t kept = std::min<int64_t>(width, IMG_SIDE);
  for (int64_t r = 0; r < std::min<int64_t>(height, IMG_SIDE); ++r)
    std::copy_n(&pixels[static_cast<size_t>(r * width)], kept,
                &frame[static_cast<size_t>(r * IMG_SIDE)]);
  return frame;
}

}  // namespace

// GDCM parses from a stream over the file's bytes, read through the one
// descriptor the tool opened.
DecodedFile DecodeFile(const std::string& path, const std::string& file_bytes,
                       bool pad, DicomValues values) {
  QuietGdcm();
  gdcm::ImageReader reader;
  std::istringstream stream(file_bytes);
  reader.SetStream(stream);
  bool read = false;
  try {
    read = reader.Read();
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    gdcm::Reader plain;
    std::istringstream again(file_bytes);
    plain.SetStream(again);
    bool parsed = false;
    try {
      parsed = plain.Read();
    } catch (const std::exception&) {
      parsed = false;
    }
    if (!parsed) throw FileError(path, "not a DICOM file that can be parsed");
    if (!plain.GetFile().GetDataSet().FindDataElement(
            gdcm::Tag(0x7fe0, 0x0010)))
      throw FileError(path, "a DICOM file without an image (no Pixel Data)");
    throw FileError(path,
                    "DICOM image whose header or pixel data is not "
                    "readable");
  }
  const gdcm::Image& image = reader.GetImage();
  const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
  const gdcm::TransferSyntax ts =
      reader.GetFile().GetHeader().GetDataSetTransferSyntax();
  const gdcm::PixelFormat& pf = image.GetPixelFormat();

  DecodedFile out;
  DicomFileInfo& info = out.info;
  info.path = path;
  info.modality = Text(ds, 0x0008, 0x0060);
  info.sop_class_uid = Text(ds, 0x0008, 0x0016);
  info.sop_instance_uid = Text(ds, 0x0008, 0x0018);
  info.window_center = Text(ds, 0x0028, 0x1050);
  info.window_width = Text(ds, 0x0028, 0x1051);
  const char* ts_uid = gdcm::TransferSyntax::GetTSString(ts);
  info.transfer_syntax_uid = ts_uid != nullptr ? ts_uid : "";
  gdcm::UIDs uid;
  info.transfer_syntax_name =
      ts_uid != nullptr && uid.SetFromUID(ts_uid) && uid.GetName() != nullptr
          ? uid.GetName()
          : "unknown transfer syntax";
  info.instance_number = 0;
  info.has_instance_number =
      ParseWhole(Text(ds, 0x0020, 0x0013), &info.instance_number);

  if (pf.GetSamplesPerPixel() != 1)
    throw FileError(path, "colour image (" +
                              std::to_string(pf.GetSamplesPerPixel()) +
                              " samples per pixel); only monochrome is read");
  const gdcm::PhotometricInterpretation pi =
      image.GetPhotometricInterpretation();
  const char* pi_name = gdcm::PhotometricInterpretation::GetPIString(pi);
  info.photometric = pi_name != nullptr ? Trim(pi_name) : "unknown";
  if (pi != gdcm::PhotometricInterpretation::MONOCHROME1 &&
      pi != gdcm::PhotometricInterpretation::MONOCHROME2)
    throw FileError(path, "photometric interpretation " + info.photometric +
                              "; only MONOCHROME1 and MONOCHROME2 are read");
  info.bits_allocated = pf.GetBitsAllocated();
  info.bits_stored = pf.GetBitsStored();
  info.high_bit = pf.GetHighBit();
  // Some codecs widen Bits Stored to the decoded depth; say what the file
  // says.
  int64_t file_bits = 0;
  if (ParseWhole(UsText(ds, 0x0101), &file_bits) && file_bits >= 1 &&
      file_bits <= info.bits_stored)
    info.file_bits_stored = static_cast<int>(file_bits);
  else
    info.file_bits_stored = info.bits_stored;
  info.is_signed = pf.GetPixelRepresentation() == 1;
  const gdcm::PixelFormat::ScalarType st = pf.GetScalarType();
  const bool integer =
      st == gdcm::PixelFormat::UINT8 || st == gdcm::PixelFormat::INT8 ||
      st == gdcm::PixelFormat::UINT12 || st == gdcm::PixelFormat::INT12 ||
      st == gdcm::PixelFormat::UINT16 || st == gdcm::PixelFormat::INT16;
  if (!integer || (info.bits_allocated != 8 && info.bits_allocated != 16))
    throw FileError(path, std::to_string(info.bits_allocated) +
                              "-bit or non-integer pixels; only 8- and "
                              "16-bit integer pixels are read");
  if (info.bits_stored < 1 || info.bits_stored > info.bits_allocated ||
      info.high_bit + 1 < info.bits_stored ||
      info.high_bit >= info.bits_allocated)
    throw FileError(
        path, "inconsistent bits: " + std::to_string(info.bits_allocated) +
                  " allocated, " + std::to_string(info.bits_stored) +
                  " stored, " + "high bit " + std::to_string(info.high_bit));

  const unsigned int* dims = image.GetDimensions();
  const unsigned int ndim = image.GetNumberOfDimensions();
  if (dims == nullptr || (ndim != 2 && ndim != 3))
    throw FileError(path, "image of " + std::to_string(ndim) + " dimensions");
  const int64_t columns = dims[0], rows = dims[1];
  const int64_t frames = ndim == 3 ? dims[2] : 1;
  if (columns < 1 || rows < 1 || columns > 65535 || rows > 65535 || frames < 1)
    throw FileError(path, "image of " + std::to_string(columns) + " x " +
                              std::to_string(rows) + " x " +
                              std::to_string(frames) + " pixels");
  if (frames > kMaxFrames)
    throw FileError(path, std::to_string(frames) + " frames; at most " +
                              std::to_string(kMaxFrames) + " are read");
  const int64_t bytes_per_pixel = info.bits_allocated / 8;
  const int64_t bytes = columns * rows * frames * bytes_per_pixel;
  if (bytes > kMaxDecodedBytes)
    throw FileError(path, "pixel data of " + std::to_string(bytes) +
                              " bytes; at most " +
                              std::to_string(kMaxDecodedBytes) + " are read");
  if (static_cast<int64_t>(image.GetBufferLength()) != bytes)
    throw FileError(path, "pixel data length disagrees with " +
                              std::to_string(columns) + " x " +
                              std::to_string(rows) + " x " +
                              std::to_string(frames) + " pixels");
  info.columns = static_cast<int>(columns);
  info.rows = static_cast<int>(rows);
  info.frames = frames;

  // The rescale as the file writes it; GDCM's own guess (which differs by
  // modality and codec) only where the top level has none, as in files
  // that keep it per frame.
  info.slope = image.GetSlope();
  info.intercept = image.GetIntercept();
  const std::string intercept_text = Text(ds, 0x0028, 0x1052);
  const std::string slope_text = Text(ds, 0x0028, 0x1053);
  info.has_rescale = !intercept_text.empty() || !slope_text.empty();
  if (info.has_rescale) {
    info.intercept = 0;
    info.slope = 1;
    if (!ParseReal(intercept_text, &info.intercept) ||
        !ParseReal(slope_text, &info.slope))
      throw FileError(path, "Rescale Intercept '" + intercept_text +
                                "' or Slope '" + slope_text +
                                "' is not a number");
  }
  info.has_padding = PaddingValue(ds, 0x0120, info.is_signed, &info.padding);
  info.has_padding_limit =
      info.has_padding &&
      PaddingValue(ds, 0x0121, info.is_signed, &info.padding_limit);
  if (values == DicomValues::kModality &&
      (info.slope != 1 || info.intercept != floor(info.intercept) ||
       fabs(info.intercept) > 65536))
    throw FileError(path, "Rescale Slope " + Number(info.slope) +
                              ", Intercept " + Number(info.intercept) +
                              " do not give whole 16-bit values; --values "
                              "stored keeps the stored values");
  const int64_t intercept = values == DicomValues::kModality
                                ? static_cast<int64_t>(info.intercept)
                                : 0;

  // GDCM fills out native pixel data that a file cuts short: the lengths
  // it read must fit in the file (a deflated file is smaller, and left
  // to the inflater).
  const gdcm::DataElement& pixel_data =
      ds.GetDataElement(gdcm::Tag(0x7fe0, 0x0010));
  if (pixel_data.GetSequenceOfFragments() == nullptr) {
    const gdcm::ByteValue* bv = pixel_data.GetByteValue();
    const int64_t have =
        bv != nullptr ? static_cast<int64_t>(uint32_t{bv->GetLength()}) : 0;
    if (have < bytes)
      throw FileError(path, "truncated pixel data: " + std::to_string(have) +
                                " of " + std::to_string(bytes) + " bytes");
    if (ts != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) {
      const int64_t header =
          uint32_t{reader.GetFile().GetHeader().GetFullLength()};
      const int64_t body =
          ts.IsImplicit() ? uint32_t{ds.GetLength<gdcm::ImplicitDataElement>()}
                          : uint32_t{ds.GetLength<gdcm::ExplicitDataElement>()};
      const int64_t held = static_cast<int64_t>(file_bytes.size());
      if (held < header + body)
        throw FileError(path, "truncated: its elements need " +
                                  std::to_string(header + body) +
                                  " bytes, the file has " +
                                  std::to_string(held));
    }
  }
  // The picture's size as the other readers check it, before the pixel data
  // is decoded.
  CheckPictureSize(path, columns, rows, pad);
  std::vector<char> buffer(static_cast<size_t>(bytes));
  bool decoded = false;
  try {
    decoded = image.GetBuffer(buffer.data());
  } catch (const std::exception&) {
    decoded = false;
  }
  if (!decoded)
    throw FileError(path, "cannot decode the pixel data (" +
                              info.transfer_syntax_name + ")");

  const int shift = info.high_bit + 1 - info.bits_stored;
  const uint32_t mask = (uint32_t{1} << info.bits_stored) - 1;
  const uint32_t sign = uint32_t{1} << (info.bits_stored - 1);
  int32_t pad_lo = info.padding, pad_hi = info.padding;
  if (info.has_padding_limit) {
    pad_lo = std::min(info.padding, info.padding_limit);
    pad_hi = std::max(info.padding, info.padding_limit);
  }
  const unsigned char* data =
      reinterpret_cast<const unsigned char*>(buffer.data());
  const int64_t frame_pixels = columns * rows;
  out.frames.reserve(static_cast<size_t>(frames));
  std::vector<int16_t> picture(static_cast<size_t>(frame_pixels));
  for (int64_t f = 0; f < frames; ++f) {
    for (int64_t i = 0; i < frame_pixels; ++i) {
      const int64_t at = (f * frame_pixels + i) * bytes_per_pixel;
      // GDCM hands pixels over in the machine's order.
      uint32_t word = data[at];
      if (bytes_per_pixel == 2) {
        uint16_t w;
        memcpy(&w, data + at, 2);
        word = w;
      }
      word = (word >> shift) & mask;
      const int32_t stored =
          info.is_signed && (word & sign) != 0
              ? static_cast<int32_t>(word) - static_cast<int32_t>(mask) - 1
              : static_cast<int32_t>(word);
      int64_t v = stored + intercept;
      if (info.has_padding && stored >= pad_lo && stored <= pad_hi) {
        v = IMG_BLANK;
      } else if (v < INT16_MIN || v > INT16_MAX) {
        throw FileError(path,
                        "frame " + std::to_string(f + 1) + ", row " +
                            std::to_string(i / columns) + ", column " +
                            std::to_string(i % columns) + ": value " +
                            std::to_string(v) + " does not fit 16 signed bits" +
                            (values == DicomValues::kModality
                                 ? "; --values stored keeps the stored values"
                                 : ""));
      }
      picture[static_cast<size_t>(i)] = static_cast<int16_t>(v);
    }
    out.frames.push_back(FitToFrame(picture, columns, rows));
  }
  return out;
}

std::string DescribeDicom(const DicomFileInfo& i) {
  std::string text = i.modality.empty() ? "no modality" : i.modality;
  text += ", " + std::to_string(i.bits_allocated) + " bits (" +
          std::to_string(i.file_bits_stored) + " stored), " +
          (i.is_signed ? "signed" : "unsigned") + ", " + i.photometric + ", " +
          i.transfer_syntax_name + " (" + i.transfer_syntax_uid + "), ";
  text += i.has_rescale
              ? "rescale " + Number(i.slope) + " x + " + Number(i.intercept)
              : "no rescale";
  if (!i.has_padding) return text + ", no padding";
  text += ", padding " + std::to_string(i.padding);
  if (i.has_padding_limit) text += " .. " + std::to_string(i.padding_limit);
  return text;
}

}  // namespace vtool
