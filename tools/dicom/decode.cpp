// SPDX-License-Identifier: BSD-3-Clause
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
#include <new>
#include <sstream>

#include "base/crc32.h"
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

std::string Hex4(uint16_t v) {
  char text[8];
  snprintf(text, sizeof text, "%04x", v);
  return text;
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

// A whole number written as IS text: digits, an optional sign, spaces
// around.
bool ParseWhole(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  size_t at = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  *value = strtoll(text.c_str(), nullptr, 10);
  return true;
}

// A DS value as DS allows it: an optional sign, digits with an optional
// point, an optional exponent; strtod alone would also take hexadecimal,
// "inf" and "nan".
bool IsDecimalString(const std::string& text) {
  size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      ++digits;
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// A DS value; "" leaves *value as it is.
bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return true;
  if (!IsDecimalString(text)) return false;
  const double v = strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

// A US attribute of the image pixel module as the file writes it.
bool FileWord(const gdcm::DataSet& ds, uint16_t element, int* value) {
  const gdcm::Tag tag(0x0028, element);
  if (!ds.FindDataElement(tag)) return false;
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr || bv->GetLength() != 2) return false;
  uint16_t v = 0;
  memcpy(&v, bv->GetPointer(), 2);  // in the machine's order (see below)
  *value = v;
  return true;
}

// The image pixel module as the file writes it, before GDCM's reading of
// it (which repairs some contradictions quietly) is trusted with anything.
struct FilePixels {
  int samples = 0, bits_allocated = 0, bits_stored = 0, high_bit = 0;
  int representation = 0, rows = 0, columns = 0;
  int64_t frames = 1;
  std::string photometric;
};

FilePixels CheckPixelModule(const std::string& path, const gdcm::DataSet& ds) {
  FilePixels p;
  auto need = [&](uint16_t element, const char* name, int* value) {
    if (!FileWord(ds, element, value))
      throw FileError(path, std::string("no ") + name + " (0028," +
                                Hex4(element) + "), or not one 16-bit value");
  };
  need(0x0002, "Samples per Pixel", &p.samples);
  p.photometric = Text(ds, 0x0028, 0x0004);
  if (p.photometric.empty())
    throw FileError(path, "no Photometric Interpretation (0028,0004)");
  const bool mono =
      p.photometric == "MONOCHROME1" || p.photometric == "MONOCHROME2";
  if (mono && p.samples != 1)
    throw FileError(path, "Samples per Pixel " + std::to_string(p.samples) +
                              " with " + p.photometric +
                              ", which has one sample");
  if (p.samples != 1)
    throw FileError(path, "colour image (" + std::to_string(p.samples) +
                              " samples per pixel); only monochrome is read");
  if (!mono)
    throw FileError(path, "photometric interpretation " + p.photometric +
                              "; only MONOCHROME1 and MONOCHROME2 are read");
  need(0x0010, "Rows", &p.rows);
  need(0x0011, "Columns", &p.columns);
  need(0x0100, "Bits Allocated", &p.bits_allocated);
  need(0x0101, "Bits Stored", &p.bits_stored);
  need(0x0102, "High Bit", &p.high_bit);
  need(0x0103, "Pixel Representation", &p.representation);
  if (p.bits_allocated != 8 && p.bits_allocated != 16)
    throw FileError(path, std::to_string(p.bits_allocated) +
                              "-bit or non-integer pixels; only 8- and "
                              "16-bit integer pixels are read");
  if (p.bits_stored < 1 || p.bits_stored > p.bits_allocated ||
      p.high_bit + 1 < p.bits_stored || p.high_bit >= p.bits_allocated)
    throw FileError(path,
                    "inconsistent bits: " + std::to_string(p.bits_allocated) +
                        " allocated, " + std::to_string(p.bits_stored) +
                        " stored, high bit " + std::to_string(p.high_bit));
  if (p.representation != 0 && p.representation != 1)
    throw FileError(path, "Pixel Representation " +
                              std::to_string(p.representation) +
                              "; 0 (unsigned) and 1 (signed) are defined");
  if (p.rows < 1 || p.columns < 1)
    throw FileError(path, "image of " + std::to_string(p.columns) + " x " +
                              std::to_string(p.rows) + " pixels");
  if (ds.FindDataElement(gdcm::Tag(0x0028, 0x0008))) {
    const std::string text = Text(ds, 0x0028, 0x0008);
    bool digits = !text.empty() && text.size() <= 12;
    for (const char c : text) digits &= c >= '0' && c <= '9';
    if (!digits)
      throw FileError(path, "Number of Frames '" + text +
                                "' is not a whole number of frames");
    p.frames = strtoll(text.c_str(), nullptr, 10);
    if (p.frames < 1)
      throw FileError(path, "Number of Frames " + text + "; no frame to read");
  }
  return p;
}

// The file's length as its elements give it, in 64 bits: a length near
// 2^32 must not wrap into a small one.
int64_t ElementBytes(const gdcm::DataElement& de, bool implicit) {
  const int64_t head =
      implicit || gdcm::VR::GetLength(de.GetVR()) == 2 ? 8 : 12;
  const gdcm::VL vl = de.GetVL();
  if (!vl.IsUndefined()) return head + int64_t{uint32_t{vl}};
  const gdcm::SequenceOfFragments* fragments = de.GetSequenceOfFragments();
  if (fragments == nullptr)
    return implicit
               ? int64_t{uint32_t{de.GetLength<gdcm::ImplicitDataElement>()}}
               : int64_t{uint32_t{de.GetLength<gdcm::ExplicitDataElement>()}};
  // The offset table, each fragment with its item header, the delimiter.
  int64_t bytes =
      head + 8 + int64_t{uint32_t{fragments->GetTable().GetVL()}} + 8;
  for (size_t i = 0; i < fragments->GetNumberOfFragments(); ++i)
    bytes += 8 + int64_t{uint32_t{fragments->GetFragment(i).GetVL()}};
  return bytes;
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

// "min max blank crc32" of a picture, as DicomFileInfo::picture_stats holds
// each frame.
std::string PictureStats(const std::vector<int16_t>& picture) {
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  int64_t blank = 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (const int16_t v : picture) {
    crc = CrcPixel(crc, v);
    if (v == IMG_BLANK) {
      ++blank;
      continue;
    }
    lo = std::min<int32_t>(lo, v);
    hi = std::max<int32_t>(hi, v);
  }
  const std::string range =
      lo > hi ? "none none" : std::to_string(lo) + " " + std::to_string(hi);
  return range + " " + std::to_string(blank) + " " +
         std::to_string(crc ^ 0xFFFFFFFFu);
}

bool g_out_of_memory = false;

void NoteOutOfMemory() {
  g_out_of_memory = true;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

// GDCM parses from a stream that owns the file's bytes; they go once it
// has parsed them (the data set holds what it needs).
void DecodeFile(const std::string& path, std::string* file_bytes, bool pad,
                DicomValues values, const DecodeSink& sink) {
  QuietGdcm();
  g_out_of_memory = false;
  std::set_new_handler(NoteOutOfMemory);
  const int64_t held = static_cast<int64_t>(file_bytes->size());
  gdcm::ImageReader reader;
  bool read = false;
  std::istringstream stream(std::move(*file_bytes));
  file_bytes->clear();
  reader.SetStream(stream);
  try {
    read = reader.Read();
  } catch (const std::exception&) {
    read = false;
  }
  // GDCM tries other readings of a file when one fails (one that ran out
  // of memory included): only a file that none reads is refused for it.
  if (!read && g_out_of_memory)
    throw FileError(path, "a length in it is larger than a file of " +
                              std::to_string(held) +
                              " bytes can hold (reading it ran out of the "
                              "decoder's memory)");
  const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
  if (!ds.FindDataElement(gdcm::Tag(0x7fe0, 0x0010))) {
    // Parsed as a plain data set, it may still be DICOM without an image.
    gdcm::Reader plain;
    stream.clear();
    stream.seekg(0);
    plain.SetStream(stream);
    bool parsed = false;
    try {
      parsed = plain.Read();
    } catch (const std::exception&) {
      parsed = false;
    }
    if (!parsed) throw FileError(path, "not a DICOM file that can be parsed");
    throw FileError(path, kNoImageReason);
  }
  stream.str(std::string());  // GDCM's data set holds what it read
  const FilePixels file = CheckPixelModule(path, ds);
  if (!read)
    throw FileError(path,
                    "DICOM image whose header or pixel data is not "
                    "readable");
  gdcm::Image& image = reader.GetImage();
  const gdcm::TransferSyntax ts =
      reader.GetFile().GetHeader().GetDataSetTransferSyntax();
  const gdcm::DataElement& pixel_data =
      ds.GetDataElement(gdcm::Tag(0x7fe0, 0x0010));
  const gdcm::SequenceOfFragments* fragments =
      pixel_data.GetSequenceOfFragments();

  DicomFileInfo info;
  info.path = path;
  info.modality = Text(ds, 0x0008, 0x0060);
  info.sop_class_uid = Text(ds, 0x0008, 0x0016);
  info.sop_instance_uid = Text(ds, 0x0008, 0x0018);
  info.window_center = Text(ds, 0x0028, 0x1050);
  info.window_width = Text(ds, 0x0028, 0x1051);
  info.voi_function = Text(ds, 0x0028, 0x1056);
  info.pixel_intensity = Text(ds, 0x0028, 0x1040);
  info.series_instance_uid = Text(ds, 0x0020, 0x000e);
  info.series_number = Text(ds, 0x0020, 0x0011);
  info.series_description = Text(ds, 0x0008, 0x103e);
  info.patient_id = Text(ds, 0x0010, 0x0020);
  info.patient_name = Text(ds, 0x0010, 0x0010);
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
  info.photometric = file.photometric;
  info.bits_allocated = file.bits_allocated;
  info.file_bits_stored = file.bits_stored;
  info.is_signed = file.representation == 1;
  if (fragments == nullptr) {
    // Native pixel data: the words as they are, and the bits the file
    // names taken from them here (GDCM would move or clear them first, and
    // stops on 8-bit words with fewer bits stored).
    info.bits_stored = file.bits_stored;
    info.high_bit = file.high_bit;
    gdcm::PixelFormat whole = image.GetPixelFormat();
    whole.SetBitsAllocated(static_cast<unsigned short>(file.bits_allocated));
    whole.SetBitsStored(static_cast<unsigned short>(file.bits_allocated));
    whole.SetHighBit(static_cast<unsigned short>(file.bits_allocated - 1));
    whole.SetPixelRepresentation(0);
    image.SetPixelFormat(whole);
  } else {
    // A codec's samples are the stored values, at the depth the codestream
    // gives (some codecs widen Bits Stored to it).
    const gdcm::PixelFormat& pf = image.GetPixelFormat();
    if (file.bits_allocated == 8 && file.bits_stored != 8)
      throw FileError(path, "8 bits allocated with " +
                                std::to_string(file.bits_stored) +
                                " stored in compressed pixel data; only 8 "
                                "of 8 is read");
    if (pf.GetBitsAllocated() != file.bits_allocated ||
        pf.GetBitsStored() < file.bits_stored ||
        pf.GetBitsStored() > file.bits_allocated)
      throw FileError(path, "its codestream has " +
                                std::to_string(pf.GetBitsStored()) +
                                "-bit samples, the header " +
                                std::to_string(file.bits_stored) + " of " +
                                std::to_string(file.bits_allocated));
    info.bits_stored = pf.GetBitsStored();
    info.high_bit = info.bits_stored - 1;
  }

  const unsigned int* dims = image.GetDimensions();
  const unsigned int ndim = image.GetNumberOfDimensions();
  if (dims == nullptr || (ndim != 2 && ndim != 3))
    throw FileError(path, "image of " + std::to_string(ndim) + " dimensions");
  const int64_t columns = file.columns, rows = file.rows;
  const int64_t frames = file.frames;
  if (dims[0] != columns || dims[1] != rows ||
      (ndim == 3 ? dims[2] : 1) != frames)
    throw FileError(path, "its image attributes disagree with one another");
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
    info.intercept_text = intercept_text.empty() ? "0" : intercept_text;
    info.slope_text = slope_text.empty() ? "1" : slope_text;
    if (!ParseReal(intercept_text, &info.intercept) ||
        !ParseReal(slope_text, &info.slope))
      throw FileError(path, "Rescale Intercept '" + intercept_text +
                                "' or Slope '" + slope_text +
                                "' is not a decimal number");
  } else {
    info.intercept_text = Number(info.intercept);
    info.slope_text = Number(info.slope);
  }
  info.has_padding = PaddingValue(ds, 0x0120, info.is_signed, &info.padding);
  info.has_padding_limit =
      info.has_padding &&
      PaddingValue(ds, 0x0121, info.is_signed, &info.padding_limit);
  if (values == DicomValues::kModality &&
      (info.slope != 1 || info.intercept != floor(info.intercept) ||
       fabs(info.intercept) > 65536))
    throw FileError(path, "Rescale Slope " + info.slope_text + ", Intercept " +
                              info.intercept_text +
                              " do not give whole 16-bit values; --values "
                              "stored keeps the stored values");
  const int64_t intercept = values == DicomValues::kModality
                                ? static_cast<int64_t>(info.intercept)
                                : 0;

  if (fragments == nullptr) {
    // GDCM fills out native pixel data that a file cuts short; one pad
    // byte makes an odd length even.
    const gdcm::ByteValue* bv = pixel_data.GetByteValue();
    const int64_t have =
        bv != nullptr ? static_cast<int64_t>(uint32_t{bv->GetLength()}) : 0;
    if (have != bytes && have != bytes + bytes % 2)
      throw FileError(path, "pixel data of " + std::to_string(have) +
                                " bytes, its " + std::to_string(frames) +
                                " frame(s) need " + std::to_string(bytes));
  } else {
    // Each fragment holds data of one frame (RLE: each frame one fragment).
    const int64_t n = static_cast<int64_t>(fragments->GetNumberOfFragments());
    if (n < frames || (ts == gdcm::TransferSyntax::RLELossless && n != frames))
      throw FileError(path, std::to_string(frames) +
                                " frame(s), but the compressed pixel data "
                                "holds " +
                                std::to_string(n) + " fragment(s)");
  }
  // The lengths GDCM read must fit in the file: it fills out what a file
  // cuts short (a deflated file is smaller, and left to the inflater).
  if (ts != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) {
    int64_t need = uint32_t{reader.GetFile().GetHeader().GetFullLength()};
    for (const gdcm::DataElement& de : ds.GetDES())
      need += ElementBytes(de, ts.IsImplicit());
    if (held < need)
      throw FileError(path, "truncated: its elements need " +
                                std::to_string(need) + " bytes, the file has " +
                                std::to_string(held));
  }
  // Frames as held (16 bits, 512 x 512) against the file's size: what a
  // few bytes of compressed blank may claim.
  const int64_t decoded = std::max(bytes, frames * kFrameBytes);
  if (decoded > kMaxExpansion * held + kExpansionAllowance)
    throw FileError(
        path,
        std::to_string(frames) + " frame(s) of " + std::to_string(columns) +
            " x " + std::to_string(rows) + " take " + std::to_string(decoded) +
            " bytes from " + std::to_string(held) + ": more than " +
            std::to_string(kMaxExpansion) + " times the file and " +
            std::to_string(kExpansionAllowance >> 20) + " MiB are not read");
  // The picture's size as the other readers check it, before the pixel data
  // is decoded.
  CheckPictureSize(path, columns, rows, pad);
  if (sink.header_only) return sink.info(info);
  sink.before_decode(bytes);
  std::vector<char> buffer(static_cast<size_t>(bytes));
  bool decoded_ok = false;
  try {
    decoded_ok = image.GetBuffer(buffer.data());
  } catch (const std::exception&) {
    decoded_ok = false;
  }
  if (!decoded_ok && g_out_of_memory)
    throw FileError(path,
                    "decoding its pixel data ran out of the decoder's "
                    "memory");
  if (!decoded_ok)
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
  std::vector<int16_t> picture(static_cast<size_t>(frame_pixels));
  auto map_frame = [&](int64_t f) {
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
  };
  // A picture of another size is padded or cut to a frame: what it holds
  // at its own size goes with the file's description, before the frames.
  if (columns != IMG_SIDE || rows != IMG_SIDE) {
    for (int64_t f = 0; f < frames; ++f) {
      map_frame(f);
      info.picture_stats += f == 0 ? "" : ";";
      info.picture_stats += PictureStats(picture);
    }
  }
  sink.info(info);
  for (int64_t f = 0; f < frames; ++f) {
    map_frame(f);
    sink.frame(FitToFrame(picture, columns, rows));
  }
}

std::string DescribeDicom(const DicomFileInfo& i) {
  std::string text = i.modality.empty() ? "no modality" : i.modality;
  text += ", " + std::to_string(i.bits_allocated) + " bits (" +
          std::to_string(i.file_bits_stored) + " stored), " +
          (i.is_signed ? "signed" : "unsigned") + ", " + i.photometric + ", " +
          i.transfer_syntax_name + " (" + i.transfer_syntax_uid + "), ";
  text += i.has_rescale ? "rescale " + i.slope_text + " x + " + i.intercept_text
                        : "no rescale";
  if (!i.has_padding) return text + ", no padding";
  text += ", padding " + std::to_string(i.padding);
  if (i.has_padding_limit) text += " .. " + std::to_string(i.padding_limit);
  return text;
}

}  // namespace vtool
