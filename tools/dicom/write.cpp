// SPDX-License-Identifier: BSD-3-Clause
// Writing DICOM through GDCM: a derived image of a DICOM input, or a
// multi-frame grayscale word secondary capture of anything else.
#include "dicom/write.h"

#include <dirent.h>
#include <errno.h>
#include <gdcmAttribute.h>
#include <gdcmFileExplicitFilter.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "base/tool_error.h"
#include "files/file_identity.h"
#include "files/input_file.h"
#include "files/output_file.h"

namespace vtool {

namespace {

// One output file and where its frames came from.
struct DicomOutputFile {
  std::vector<const int16_t*> frames;
  const DicomFileInfo* source = nullptr;
  std::vector<int64_t> source_frames;  // 1-based frame numbers in source
  int64_t instance_number = 1;
  std::string note;
};

constexpr const char* kWordCapture = "1.2.840.10008.5.1.4.1.1.7.3";

// The storage classes whose pixels may be signed; the others store value +
// 32768 with intercept -32768.
constexpr const char* kSignedClasses[] = {
    "1.2.840.10008.5.1.4.1.1.2",    // CT
    "1.2.840.10008.5.1.4.1.1.2.1",  // enhanced CT
    "1.2.840.10008.5.1.4.1.1.4",    // MR
    "1.2.840.10008.5.1.4.1.1.4.1",  // enhanced MR
    "1.2.840.10008.5.1.4.1.1.7",    // secondary capture
};

// Storage classes that hold one frame per instance.
constexpr const char* kSingleFrameClasses[] = {
    "1.2.840.10008.5.1.4.1.1.2",  // CT
    "1.2.840.10008.5.1.4.1.1.4",  // MR
    "1.2.840.10008.5.1.4.1.1.7",  // secondary capture
};

template <size_t N>
bool Lists(const char* const (&table)[N], const std::string& uid) {
  for (const char* u : table)
    if (uid == u) return true;
  return false;
}

std::string Uid() {
  gdcm::UIDGenerator generator;
  const char* uid = generator.Generate();
  return uid != nullptr ? uid : "";
}

void Put(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
         std::string text) {
  // Text values are even in length; UIDs pad with a NUL, the rest a space.
  if (text.size() % 2 != 0) text += vr == gdcm::VR::UI ? '\0' : ' ';
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(text.data(), static_cast<uint32_t>(text.size()));
  ds.Replace(de);
}

void PutWord(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
             int32_t value) {
  const uint16_t word = static_cast<uint16_t>(value);
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(reinterpret_cast<const char*>(&word), 2);
  ds.Replace(de);
}

void Drop(gdcm::DataSet& ds, uint16_t group, uint16_t element) {
  ds.Remove(gdcm::Tag(group, element));
}

std::string Number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string ReadText(const gdcm::DataSet& ds, uint16_t g, uint16_t e) {
  const gdcm::Tag tag(g, e);
  if (!ds.FindDataElement(tag)) return "";
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr) return "";
  std::string s(bv->GetPointer(), bv->GetLength());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A multi-valued DS as numbers; false unless it holds exactly n.
bool ReadReals(const gdcm::DataSet& ds, uint16_t g, uint16_t e, size_t n,
               std::vector<double>* values) {
  const std::string text = ReadText(ds, g, e);
  values->clear();
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    char* stop = nullptr;
    const double v = strtod(one.c_str(), &stop);
    while (stop != nullptr && *stop == ' ') ++stop;
    if (one.empty() || stop == nullptr || *stop != '\0' || !std::isfinite(v))
      return false;
    values->push_back(v);
    start = end + 1;
  }
  return values->size() == n;
}

// Numbers as a DS value: each at most 16 characters.
std::string RealsText(const std::vector<double>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    char one[32];
    for (int digits = 10; digits > 1; --digits) {
      snprintf(one, sizeof one, "%.*g", digits,
               values[i] == 0 ? 0.0 : values[i]);
      if (strlen(one) <= 16) break;
    }
    if (i > 0) text += '\\';
    text += one;
  }
  return text;
}

// A Patient Orientation label the other way: "AF" -> "PH".
std::string Opposite(const std::string& label) {
  std::string out = label;
  for (char& c : out) {
    const char* const pairs = "APPALRRLHFFH";
    for (int i = 0; i < 12; i += 2)
      if (c == pairs[i]) {
        c = pairs[i + 1];
        break;
      }
  }
  return out;
}

// The source's geometry moved as its pixels were (PixelMap): Image
// Position and Orientation (Patient), the pixel spacings and aspect ratio,
// and the Patient Orientation of a projection image, so that every written
// pixel has its patient position. A pixel (R, C) lies at P + C dc X + R dr
// Y, for position P, row and column directions X and Y, column and row
// spacings dc and dr.
void MoveGeometry(gdcm::DataSet& ds, const PixelMap& m,
                  const std::string& shown) {
  if (m == PixelMap{}) return;
  for (const uint32_t sequence : {0x52009229u, 0x52009230u})
    if (ds.FindDataElement(gdcm::Tag(sequence >> 16, sequence & 0xffff)))
      throw FileError(shown,
                      "its source keeps its geometry per frame (an enhanced "
                      "image): rotated, mirrored or moved, it is not "
                      "written as DICOM");
  const bool turned = m.cc == 0;  // columns come from rows: a quarter turn
  // Spacings as [between rows, between columns]: each new step is one of
  // the old ones.
  for (const auto& [g, e] :
       std::initializer_list<std::pair<uint16_t, uint16_t>>{
           {0x0028, 0x0030}, {0x0018, 0x1164}, {0x0018, 0x2010}}) {
    std::vector<double> spacing;
    if (turned && ReadReals(ds, g, e, 2, &spacing))
      Put(ds, g, e, gdcm::VR::DS, RealsText({spacing[1], spacing[0]}));
  }
  const std::string aspect = ReadText(ds, 0x0028, 0x0034);
  const size_t cut = aspect.find('\\');
  if (turned && cut != std::string::npos)
    Put(ds, 0x0028, 0x0034, gdcm::VR::IS,
        aspect.substr(cut + 1) + "\\" + aspect.substr(0, cut));

  std::vector<double> position, orientation, spacing;
  const bool has_position = ds.FindDataElement(gdcm::Tag(0x0020, 0x0032));
  if (has_position || ds.FindDataElement(gdcm::Tag(0x0020, 0x0037))) {
    // The spacing as the source had it: read back from the turn above.
    const bool spaced = ReadReals(ds, 0x0028, 0x0030, 2, &spacing);
    if (spaced && turned) std::swap(spacing[0], spacing[1]);
    if (!ReadReals(ds, 0x0020, 0x0037, 6, &orientation) ||
        (has_position &&
         (!ReadReals(ds, 0x0020, 0x0032, 3, &position) || !spaced)))
      throw FileError(shown,
                      "its source's Image Position, Orientation or Pixel "
                      "Spacing is not readable; its geometry cannot follow "
                      "the pixels");
    const double dr = spaced ? spacing[0] : 1, dc = spaced ? spacing[1] : 1;
    double x[3], y[3], u[3], v[3];
    for (int i = 0; i < 3; ++i) {
      x[i] = orientation[i];
      y[i] = orientation[3 + i];
      // One column and one row on in the output, in the patient.
      u[i] = m.cc * dc * x[i] + m.rc * dr * y[i];
      v[i] = m.cr * dc * x[i] + m.rr * dr * y[i];
    }
    const double du = turned ? dr : dc, dv = turned ? dc : dr;
    std::vector<double> turned_orientation(6);
    for (int i = 0; i < 3; ++i) {
      turned_orientation[i] = u[i] / du;
      turned_orientation[3 + i] = v[i] / dv;
    }
    Put(ds, 0x0020, 0x0037, gdcm::VR::DS, RealsText(turned_orientation));
    if (has_position) {
      for (int i = 0; i < 3; ++i)
        position[i] += m.c0 * dc * x[i] + m.r0 * dr * y[i];
      Put(ds, 0x0020, 0x0032, gdcm::VR::DS, RealsText(position));
    }
  }
  const std::string labels = ReadText(ds, 0x0020, 0x0020);
  const size_t split = labels.find('\\');
  if (split != std::string::npos) {
    // Labels of the directions along a row and down a column.
    const std::string along = labels.substr(0, split),
                      down = labels.substr(split + 1);
    const std::string new_along = m.cc != 0
                                      ? (m.cc > 0 ? along : Opposite(along))
                                      : (m.rc > 0 ? down : Opposite(down));
    const std::string new_down = m.cr != 0
                                     ? (m.cr > 0 ? along : Opposite(along))
                                     : (m.rr > 0 ? down : Opposite(down));
    Put(ds, 0x0020, 0x0020, gdcm::VR::CS, new_along + "\\" + new_down);
  }
}

// The attributes of a capture made from a file that is not DICOM: type 2
// attributes empty, identifiers new.
void FillCapture(gdcm::DataSet& ds, const std::string& study_uid) {
  Put(ds, 0x0008, 0x0016, gdcm::VR::UI, kWordCapture);
  Put(ds, 0x0008, 0x0020, gdcm::VR::DA, "");
  Put(ds, 0x0008, 0x0030, gdcm::VR::TM, "");
  Put(ds, 0x0008, 0x0050, gdcm::VR::SH, "");
  Put(ds, 0x0008, 0x0060, gdcm::VR::CS, "OT");
  Put(ds, 0x0008, 0x0064, gdcm::VR::CS, "WSD");
  Put(ds, 0x0008, 0x0070, gdcm::VR::LO, "");
  Put(ds, 0x0008, 0x0090, gdcm::VR::PN, "");
  Put(ds, 0x0010, 0x0010, gdcm::VR::PN, "");
  Put(ds, 0x0010, 0x0020, gdcm::VR::LO, "");
  Put(ds, 0x0010, 0x0030, gdcm::VR::DA, "");
  Put(ds, 0x0010, 0x0040, gdcm::VR::CS, "");
  Put(ds, 0x0020, 0x000d, gdcm::VR::UI, study_uid);
  Put(ds, 0x0020, 0x0010, gdcm::VR::SH, "");
  Put(ds, 0x0020, 0x0011, gdcm::VR::IS, "1");
  Put(ds, 0x0020, 0x0020, gdcm::VR::CS, "");
  Put(ds, 0x0020, 0x0060, gdcm::VR::CS, "");
  Put(ds, 0x0028, 0x0301, gdcm::VR::CS, "NO");
  Put(ds, 0x2050, 0x0020, gdcm::VR::CS, "IDENTITY");
  char date[16] = "", time_of_day[16] = "";
  const time_t now = time(nullptr);
  struct tm t;
  if (gmtime_r(&now, &t) != nullptr) {
    strftime(date, sizeof date, "%Y%m%d", &t);
    strftime(time_of_day, sizeof time_of_day, "%H%M%S", &t);
  }
  Put(ds, 0x0008, 0x0023, gdcm::VR::DA, date);
  Put(ds, 0x0008, 0x0033, gdcm::VR::TM, time_of_day);
}

// The source file's data set, made explicit so that it can be written as
// explicit VR little endian.
// GDCM's filters and writers hold files and images by reference count, so
// both live on the heap.
gdcm::SmartPointer<gdcm::File> SourceFile(const DicomFileInfo& source,
                                          const std::string& shown) {
  // Through an InputFile, as it was read the first time.
  const InputFile in(source.path);
  std::istringstream stream(ReadWholeSource(in));
  gdcm::Reader reader;
  reader.SetStream(stream);
  if (!reader.Read())
    throw FileError(shown, "cannot read its source " + source.path + " again");
  gdcm::SmartPointer<gdcm::File> file = new gdcm::File(reader.GetFile());
  if (file->GetHeader().GetDataSetTransferSyntax().IsImplicit()) {
    gdcm::FileExplicitFilter explicit_vr;
    explicit_vr.SetFile(*file);
    explicit_vr.Change();
  }
  return file;
}

// The written file's bytes with compressed pixel data.
std::string Compress(const std::string& written, const std::string& shown,
                     const std::string& kind) {
  std::istringstream stream(written);
  gdcm::ImageReader reader;
  reader.SetStream(stream);
  if (!reader.Read()) throw FileError(shown, "cannot read back to compress");
  gdcm::ImageChangeTransferSyntax change;
  change.SetTransferSyntax(kind == "rle"
                               ? gdcm::TransferSyntax::RLELossless
                               : gdcm::TransferSyntax::JPEGLSLossless);
  change.SetInput(reader.GetImage());
  if (!change.Change())
    throw FileError(shown, "cannot compress the pixel data as " + kind);
  gdcm::ImageWriter writer;
  writer.SetFile(reader.GetFile());
  writer.SetImage(change.GetOutput());
  std::ostringstream packed;
  writer.SetStream(packed);
  if (!writer.Write())
    throw FileError(shown, "cannot write the compressed file");
  return packed.str();
}

struct Encoding {
  bool is_signed = true;
  double slope = 1, intercept = 0;  // the rescale written
  int32_t offset = 0;               // stored = value + offset
};

Encoding EncodingFor(const std::string& sop_class, const DicomFileInfo* source,
                     bool values_stored) {
  Encoding e;
  e.is_signed = Lists(kSignedClasses, sop_class);
  if (values_stored && source != nullptr) {
    // The frames hold stored values: the input's rescale still applies.
    e.is_signed = source->is_signed;
    e.slope = source->slope;
    e.intercept = source->intercept;
    return e;
  }
  if (!e.is_signed) {
    e.offset = 32768;
    e.intercept = -32768;
  }
  return e;
}

// A frame's values + offset as 16-bit words, in a loop without a way out
// (which the compiler vectorises); returns the least value, and sets *blank
// if a pixel is blank.
int32_t StoredWords(const int16_t* __restrict frame, uint16_t* __restrict to,
                    int32_t offset, bool* blank) {
  int32_t least = INT16_MAX;
  int any_blank = 0;
  for (size_t i = 0; i < static_cast<size_t>(IMG_PIXELS); ++i) {
    const int32_t v = frame[i];
    any_blank |= v == IMG_BLANK;
    least = std::min(least, v);
    to[i] = static_cast<uint16_t>(v + offset);
  }
  *blank |= any_blank != 0;
  return least;
}

// Encodes the file in memory and writes it to sink from offset 0.
void WriteOne(ByteSink& sink, const std::string& shown,
              const DicomOutputFile& out, const DicomWriteJob& job,
              const std::string& series_uid, const std::string& study_uid) {
  const DicomFileInfo* source = out.source;
  gdcm::SmartPointer<gdcm::File> file =
      source != nullptr ? SourceFile(*source, shown)
                        : gdcm::SmartPointer<gdcm::File>(new gdcm::File);
  gdcm::DataSet& ds = file->GetDataSet();
  if (source == nullptr) FillCapture(ds, study_uid);
  const std::string sop_class =
      source != nullptr ? source->sop_class_uid : kWordCapture;
  const Encoding enc = EncodingFor(sop_class, source, job.values_stored);
  const size_t n = out.frames.size();

  bool blank = false;
  std::vector<uint16_t> words(n * IMG_PIXELS);
  for (size_t f = 0; f < n; ++f) {
    const int16_t* frame = out.frames[f];
    const int32_t least =
        StoredWords(frame, &words[f * IMG_PIXELS], enc.offset, &blank);
    // A value the words cannot hold is looked for only when the least is.
    if (enc.is_signed || least + enc.offset >= 0) continue;
    for (size_t i = 0; i < static_cast<size_t>(IMG_PIXELS); ++i)
      if (frame[i] + enc.offset < 0)
        throw FileError(shown, "frame " + std::to_string(f + 1) + " holds " +
                                   std::to_string(frame[i]) +
                                   ", which its unsigned stored values cannot "
                                   "hold; leave out --values stored");
  }

  // What no longer holds for the new pixels.
  for (const auto& [g, e] :
       std::initializer_list<std::pair<uint16_t, uint16_t>>{{0x0028, 0x0106},
                                                            {0x0028, 0x0107},
                                                            {0x0028, 0x0108},
                                                            {0x0028, 0x0109},
                                                            {0x0028, 0x0120},
                                                            {0x0028, 0x0121},
                                                            {0x0028, 0x1052},
                                                            {0x0028, 0x1053},
                                                            {0x0028, 0x1054},
                                                            {0x0028, 0x3000},
                                                            {0x0088, 0x0200},
                                                            {0x7fe0, 0x0010},
                                                            {0x0008, 0x2112}})
    Drop(ds, g, e);

  if (source != nullptr) MoveGeometry(ds, job.geometry, shown);
  const std::string instance_uid = Uid();
  Put(ds, 0x0008, 0x0018, gdcm::VR::UI, instance_uid);
  Put(ds, 0x0020, 0x000e, gdcm::VR::UI, series_uid);
  Put(ds, 0x0020, 0x0013, gdcm::VR::IS, std::to_string(out.instance_number));
  // DERIVED\SECONDARY, keeping the values after the first two.
  std::string image_type = "DERIVED\\SECONDARY";
  const std::string old_type = ReadText(ds, 0x0008, 0x0008);
  size_t cut = old_type.find('\\');
  if (cut != std::string::npos) cut = old_type.find('\\', cut + 1);
  if (cut != std::string::npos) image_type += old_type.substr(cut);
  Put(ds, 0x0008, 0x0008, gdcm::VR::CS, image_type);
  std::string description = job.command + out.note;
  if (description.size() > 1024) description.resize(1024);
  Put(ds, 0x0008, 0x2111, gdcm::VR::ST, description);

  if (source != nullptr) {
    gdcm::SmartPointer<gdcm::SequenceOfItems> refs = new gdcm::SequenceOfItems;
    refs->SetLengthToUndefined();
    for (const int64_t frame_number : out.source_frames) {
      gdcm::Item item;
      item.SetVLToUndefined();
      gdcm::DataSet& ref = item.GetNestedDataSet();
      Put(ref, 0x0008, 0x1150, gdcm::VR::UI, source->sop_class_uid);
      Put(ref, 0x0008, 0x1155, gdcm::VR::UI, source->sop_instance_uid);
      if (source->frames > 1)
        Put(ref, 0x0008, 0x1160, gdcm::VR::IS, std::to_string(frame_number));
      refs->AddItem(item);
      // A file that holds every frame of its source points at it once.
      if (source->frames == static_cast<int64_t>(n) && n > 1) break;
    }
    gdcm::DataElement seq(gdcm::Tag(0x0008, 0x2112));
    seq.SetVR(gdcm::VR::SQ);
    seq.SetValue(*refs);
    seq.SetVLToUndefined();
    ds.Replace(seq);
  }
  if (blank)
    PutWord(ds, 0x0028, 0x0120, enc.is_signed ? gdcm::VR::SS : gdcm::VR::US,
            IMG_BLANK + enc.offset);
  Put(ds, 0x0028, 0x1052, gdcm::VR::DS, Number(enc.intercept));
  Put(ds, 0x0028, 0x1053, gdcm::VR::DS, Number(enc.slope));
  if (source == nullptr) Put(ds, 0x0028, 0x1054, gdcm::VR::LO, "US");
  if (source == nullptr && n > 1) {
    // A capture of frames with nothing to step through: frames are counted
    // by Frame Time, 0.
    Put(ds, 0x0018, 0x1063, gdcm::VR::DS, "0");
    const uint16_t pointer[2] = {0x0018, 0x1063};
    gdcm::DataElement fip(gdcm::Tag(0x0028, 0x0009));
    fip.SetVR(gdcm::VR::AT);
    fip.SetByteValue(reinterpret_cast<const char*>(pointer), 4);
    ds.Replace(fip);
  }

  // The image pixel attributes of the new pixels, written here rather than
  // by GDCM's image writer, which refuses some of the classes it reads.
  const bool multi_frame = n > 1 || source == nullptr || source->frames > 1;
  Drop(ds, 0x0028, 0x0006);
  PutWord(ds, 0x0028, 0x0002, gdcm::VR::US, 1);
  Put(ds, 0x0028, 0x0004, gdcm::VR::CS,
      source != nullptr && source->photometric == "MONOCHROME1"
          ? "MONOCHROME1"
          : "MONOCHROME2");
  if (multi_frame)
    Put(ds, 0x0028, 0x0008, gdcm::VR::IS, std::to_string(n));
  else
    Drop(ds, 0x0028, 0x0008);
  PutWord(ds, 0x0028, 0x0010, gdcm::VR::US, IMG_SIDE);
  PutWord(ds, 0x0028, 0x0011, gdcm::VR::US, IMG_SIDE);
  PutWord(ds, 0x0028, 0x0100, gdcm::VR::US, 16);
  PutWord(ds, 0x0028, 0x0101, gdcm::VR::US, 16);
  PutWord(ds, 0x0028, 0x0102, gdcm::VR::US, 15);
  PutWord(ds, 0x0028, 0x0103, gdcm::VR::US, enc.is_signed ? 1 : 0);
  gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
  pixels.SetVR(gdcm::VR::OW);
  pixels.SetByteValue(reinterpret_cast<const char*>(words.data()),
                      static_cast<uint32_t>(words.size() * 2));
  ds.Replace(pixels);
  // Group lengths of the source would be wrong now, and are retired.
  std::vector<gdcm::Tag> lengths;
  for (const gdcm::DataElement& de : ds.GetDES())
    if (de.GetTag().GetElement() == 0) lengths.push_back(de.GetTag());
  for (const gdcm::Tag& t : lengths) ds.Remove(t);

  file->GetHeader().Clear();
  file->GetHeader().SetDataSetTransferSyntax(
      gdcm::TransferSyntax::ExplicitVRLittleEndian);
  gdcm::Writer writer;
  writer.SetFile(*file);
  std::ostringstream encoded;
  writer.SetStream(encoded);
  if (!writer.Write()) throw FileError(shown, "cannot write DICOM");
  std::string bytes = encoded.str();
  if (!job.compress.empty()) bytes = Compress(bytes, shown, job.compress);
  try {
    sink.WriteAt(0, bytes.data(), bytes.size());
  } catch (const IoError& e) {
    throw FileError(shown, "cannot write: " + e.reason);
  }
}

// The name of a folder output's file number n (from 1).
std::string OutputName(int n) {
  char name[32];
  snprintf(name, sizeof name, "IM%05d.dcm", n);
  return name;
}

bool IsFolderName(const std::string& path) {
  struct stat st;
  return path.back() == '/' || path.back() == '\\' ||
         (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string WithoutSlashes(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  return folder;
}

// GDCM throws exceptions of its own, and strings.
template <typename Body>
void Guarded(const std::string& shown, Body body) {
  try {
    body();
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(shown, std::string("cannot write DICOM: ") + e.what());
  } catch (...) {
    throw FileError(shown, "cannot write DICOM");
  }
}

}  // namespace

bool IsDicomFolderName(const std::string& path) { return IsFolderName(path); }

void CheckDicomOutput(const std::string& path) {
  if (!IsFolderName(path)) return CheckReplaceable(path);
  struct stat st;
  const std::string folder = WithoutSlashes(path);
  if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    throw FileError(path,
                    "is not a folder; a folder output takes one file "
                    "per frame");
  for (const std::string& file : DicomOutputFiles(path)) CheckReplaceable(file);
}

std::vector<std::string> DicomOutputFiles(const std::string& path) {
  if (!IsFolderName(path)) return {path};
  std::vector<std::string> names;
  const std::string folder = WithoutSlashes(path);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;  // a new folder, or the error comes later
  while (const dirent* e = readdir(dir)) {
    int number = 0, end = 0;
    if (sscanf(e->d_name, "IM%5d.dcm%n", &number, &end) == 1 &&
        end == static_cast<int>(strlen(e->d_name)) && end == 11 &&
        OutputName(number) == e->d_name)
      names.push_back(folder + "/" + e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteDicom(const std::string& path, const DicomWriteJob& job,
                OutputFile* made) {
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetError(false);
  const std::string series_uid = Uid(), study_uid = Uid();
  const DicomSeries* in = job.source;
  const bool from_dicom = in != nullptr && !in->files.empty();
  const bool pulled = job.next_frame != nullptr;
  const size_t n = pulled ? job.frame_count : job.frames.size();
  if (pulled && !IsFolderName(path))
    throw FileError(path, "frames one at a time go only to a folder");

  auto one_file = [&](std::vector<size_t> frames, int64_t number) {
    DicomOutputFile f;
    f.instance_number = number;
    for (size_t i : frames) {
      f.frames.push_back(pulled ? job.next_frame(i) : job.frames[i]);
      if (from_dicom) f.source_frames.push_back(in->frame_in_file[i] + 1);
      if (i < job.notes.size() && !job.notes[i].empty())
        f.note += (frames.size() > 1 ? "; frame " + std::to_string(i + 1) + ": "
                                     : "; ") +
                  job.notes[i];
    }
    if (from_dicom)
      f.source = &in->files[static_cast<size_t>(in->file_of_frame[frames[0]])];
    return f;
  };

  if (!IsFolderName(path)) {
    std::vector<size_t> all(n);
    for (size_t i = 0; i < n; ++i) all[i] = i;
    DicomOutputFile f = one_file(all, 1);
    if (from_dicom) {
      // One file holds frames of one source, and several only where the
      // source class holds several.
      for (size_t i : all)
        if (in->file_of_frame[i] != in->file_of_frame[0])
          throw FileError(path, "its frames come from " +
                                    std::to_string(in->files.size()) +
                                    " files; write them to a folder (" + path +
                                    "/), one file per frame");
      if (n > 1 && Lists(kSingleFrameClasses, f.source->sop_class_uid))
        throw FileError(path, "a " + f.source->modality +
                                  " image holds one frame; write the " +
                                  std::to_string(n) + " frames to a folder");
    }
    std::unique_ptr<OutputFile> own;
    if (made == nullptr) {
      own = std::make_unique<OutputFile>(path);
      made = own.get();
    }
    Guarded(path,
            [&] { WriteOne(*made, path, f, job, series_uid, study_uid); });
    made->Commit();
    return;
  }

  // A folder: made if it is new, then one OutputFile per frame, committed
  // once all are written; on failure the temporary files go, and so does a
  // folder made here.
  const std::string folder = WithoutSlashes(path);
  bool made_folder = false;
  if (mkdir(folder.c_str(), 0777) == 0) {
    made_folder = true;
  } else if (errno != EEXIST) {
    throw FileError(path,
                    std::string("cannot make the folder: ") + strerror(errno));
  }
  try {
    std::vector<std::unique_ptr<OutputFile>> files;
    for (size_t i = 0; i < n; ++i) {
      files.push_back(std::make_unique<OutputFile>(
          folder + "/" + OutputName(static_cast<int>(i + 1))));
      const DicomOutputFile f = one_file({i}, static_cast<int64_t>(i + 1));
      Guarded(path, [&] {
        WriteOne(*files.back(), path, f, job, series_uid, study_uid);
      });
      files.back()->Close();
    }
    for (const std::unique_ptr<OutputFile>& file : files) file->Commit();
  } catch (...) {
    if (made_folder) rmdir(folder.c_str());
    throw;
  }
}

void EncodeDicomCapture(ByteSink& out, const int16_t* frame) {
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetError(false);
  DicomWriteJob job;
  job.frames.push_back(frame);
  job.command = "veldarin";
  DicomOutputFile f;
  f.frames.push_back(frame);
  Guarded(out.name(), [&] { WriteOne(out, out.name(), f, job, Uid(), Uid()); });
}

void WriteDicomCapture(const std::string& path, const int16_t* frame) {
  DicomWriteJob job;
  job.frames.push_back(frame);
  job.command = "veldarin";
  WriteDicom(path, job);
}

}  // namespace vtool
