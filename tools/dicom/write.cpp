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
#include "dicom/derivation.h"
#include "dicom/elements.h"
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
  std::vector<size_t> job_frames;      // indices into the job's frames
  int64_t instance_number = 1;
  std::string note;
};

constexpr const char* kWordCapture = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kCtImage = "1.2.840.10008.5.1.4.1.1.2";

// The storage classes whose pixels may be signed; the others store value +
// 32768 with intercept -32768.
constexpr const char* kSignedClasses[] = {
    "1.2.840.10008.5.1.4.1.1.2",    // CT
    "1.2.840.10008.5.1.4.1.1.2.1",  // enhanced CT
    "1.2.840.10008.5.1.4.1.1.4",    // MR
    "1.2.840.10008.5.1.4.1.1.4.1",  // enhanced MR
    "1.2.840.10008.5.1.4.1.1.7",    // secondary capture
};

// The storage classes whose images carry Rescale Slope and Intercept (the
// others, MR and X-ray angiography among them, have no place for them).
constexpr const char* kRescaleClasses[] = {
    "1.2.840.10008.5.1.4.1.1.2",    // CT
    "1.2.840.10008.5.1.4.1.1.7",    // secondary capture
    "1.2.840.10008.5.1.4.1.1.7.3",  // multi-frame grayscale word capture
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

// The date and time of day now (UTC), as DA and TM values.
std::pair<std::string, std::string> Now() {
  char date[16] = "", time_of_day[16] = "";
  const time_t now = time(nullptr);
  struct tm t;
  if (gmtime_r(&now, &t) != nullptr) {
    strftime(date, sizeof date, "%Y%m%d", &t);
    strftime(time_of_day, sizeof time_of_day, "%H%M%S", &t);
  }
  return {date, time_of_day};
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
  const auto [date, time_of_day] = Now();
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
  bool rescale = true;              // Rescale Slope and Intercept written
  double slope = 1, intercept = 0;  // the rescale written
  int32_t offset = 0;               // stored = value + offset
};

// The file of the job's first frame; null for a non-DICOM input.
const DicomFileInfo* FirstSource(const DicomWriteJob& job) {
  const DicomSeries* in = job.source;
  return in != nullptr && !in->files.empty() && !in->file_of_frame.empty()
             ? &in->files[static_cast<size_t>(in->file_of_frame[0])]
             : nullptr;
}

// One encoding for every file of a run, so that a series reads alike.
// Unsigned classes with a rescale store value + 32768 with intercept
// -32768; those without one (X-ray angiography) store the values as they
// are while none is negative and no pixel is blank, value + 4096 otherwise
// (value + 32768 below -4096), which Derivation Description states.
Encoding EncodingFor(const DicomWriteJob& job, const DicomFileInfo* source) {
  const std::string sop_class =
      source != nullptr ? source->sop_class_uid : kWordCapture;
  Encoding e;
  e.rescale = Lists(kRescaleClasses, sop_class);
  if (job.values_stored && source != nullptr) {
    // The frames hold stored values: the input's rescale still applies.
    e.is_signed = source->is_signed;
    e.slope = source->slope;
    e.intercept = source->intercept;
    e.rescale = e.rescale || source->has_rescale;
    return e;
  }
  e.is_signed = Lists(kSignedClasses, sop_class);
  if (e.is_signed) return e;
  if (e.rescale) {
    e.offset = 32768;
    e.intercept = -32768;
    return e;
  }
  int32_t least = 0;
  for (const int16_t* f : job.frames)
    least = std::min<int32_t>(least, *std::min_element(f, f + IMG_PIXELS));
  e.offset = least >= 0 ? 0 : least >= -4096 ? 4096 : 32768;
  return e;
}

// What every file of a run shares.
struct RunIdentity {
  std::string series_uid, study_uid;
  // From the first file's source, as the first file is written.
  bool named = false;
  std::string series_number, series_description;
  Encoding enc;
  bool drop_window = false;      // the source's window does not fit the pixels
  bool window = false;           // a window computed from the pixels
  bool window_per_file = false;  // from each file's own frames
  double window_lo = 0, window_hi = 0;
};

bool Subtracts(const DicomWriteJob& job) {
  return std::find(job.operations.begin(), job.operations.end(), "sub") !=
         job.operations.end();
}

// A window from the least to the greatest value of frames that is not
// blank, as the run's encoding shows them; none for frames all blank.
void WindowFrom(const std::vector<const int16_t*>& frames, RunIdentity* id) {
  int32_t lo = 0, hi = 0;
  id->window = ValueRange(frames, &lo, &hi);
  if (!id->window) return;
  const Encoding& e = id->enc;
  auto shown = [&](int32_t v) {
    const double stored = static_cast<double>(v) + e.offset;
    return e.rescale ? stored * e.slope + e.intercept : stored;
  };
  id->window_lo = shown(lo);
  id->window_hi = shown(hi);
}

// The run's identifiers, encoding and window. A source's window is kept
// unless the values it shows have changed (a subtraction, or an offset
// added to stored values that have no rescale); a new one shows the least
// to the greatest value that is not blank, over all frames of the run.
RunIdentity IdentityFor(const DicomWriteJob& job) {
  RunIdentity id;
  id.series_uid = Uid();
  id.study_uid = Uid();
  const DicomFileInfo* first = FirstSource(job);
  id.enc = EncodingFor(job, first);
  const Encoding& e = id.enc;
  id.drop_window = first == nullptr || first->window_center.empty() ||
                   Subtracts(job) || (!e.rescale && e.offset != 0);
  // Frames that come one at a time are never all at hand.
  id.window_per_file = id.drop_window && job.next_frame != nullptr;
  if (id.drop_window && !id.window_per_file) WindowFrom(job.frames, &id);
  return id;
}

// The new series' number and description, from the source's data set
// before anything in it changes: Series Number + 1000 (1000 without one,
// 1 for a capture of a file that is not DICOM) and the source's Series
// Description with the label of the steps.
void NameSeries(RunIdentity& id, const gdcm::DataSet& source_ds,
                bool from_dicom, const std::string& label) {
  if (id.named) return;
  id.named = true;
  int64_t number = 0;
  const std::string text = ReadText(source_ds, 0x0020, 0x0011);
  char* end = nullptr;
  const long long parsed = strtoll(text.c_str(), &end, 10);
  if (!text.empty() && end != nullptr && *end == '\0' && parsed >= 0 &&
      parsed <= 2147483647LL - 1000)
    number = parsed;
  id.series_number = from_dicom ? std::to_string(number + 1000) : "1";
  id.series_description = DerivedSeriesDescription(
      from_dicom ? ReadText(source_ds, 0x0008, 0x103e) : "", label);
}

// "1\\2\\5": frame numbers as an IS value.
std::string FrameList(const std::vector<int64_t>& frames) {
  std::string text;
  for (const int64_t f : frames)
    text += (text.empty() ? "" : "\\") + std::to_string(f);
  return text;
}

// An item of the Source Image Sequence: the instance, its frames where it
// holds several and not all of them are meant, and why it is referenced.
gdcm::Item SourceReference(const DicomFileInfo& file,
                           const std::vector<int64_t>& frames,
                           const DicomCode& purpose) {
  gdcm::Item item = NewItem();
  gdcm::DataSet& ref = item.GetNestedDataSet();
  Put(ref, 0x0008, 0x1150, gdcm::VR::UI, file.sop_class_uid);
  Put(ref, 0x0008, 0x1155, gdcm::VR::UI, file.sop_instance_uid);
  if (file.frames > 1 && static_cast<int64_t>(frames.size()) != file.frames)
    Put(ref, 0x0008, 0x1160, gdcm::VR::IS, FrameList(frames));
  PutCodes(ref, 0x0040, 0xa170, {purpose});
  return item;
}

// Values + offset of count pixels as 16-bit words, in a loop without a way
// out (which the compiler vectorises); returns the least value, and sets
// *blank if a pixel is blank.
int32_t StoredWords(const int16_t* __restrict from, uint16_t* __restrict to,
                    size_t count, int32_t offset, bool* blank) {
  int32_t least = INT16_MAX;
  int any_blank = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t v = from[i];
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
              RunIdentity& id) {
  const DicomFileInfo* source = out.source;
  gdcm::SmartPointer<gdcm::File> file =
      source != nullptr ? SourceFile(*source, shown)
                        : gdcm::SmartPointer<gdcm::File>(new gdcm::File);
  gdcm::DataSet& ds = file->GetDataSet();
  NameSeries(id, ds, source != nullptr, job.series_label);
  if (source == nullptr) FillCapture(ds, id.study_uid);
  const Encoding& enc = id.enc;
  const size_t n = out.frames.size();

  bool blank = false;
  const FrameRegion& region = job.region;
  const size_t per_frame = static_cast<size_t>(region.columns) * region.rows;
  std::vector<uint16_t> words(n * per_frame);
  for (size_t f = 0; f < n; ++f) {
    // A full frame's rows follow each other: one run of words.
    const bool whole = region.columns == IMG_SIDE;
    const int16_t* frame = out.frames[f];
    int32_t least = INT16_MAX;
    for (int r = 0; r < (whole ? 1 : region.rows); ++r)
      least = std::min(
          least,
          StoredWords(frame + (region.y0 + r) * IMG_SIDE + region.x0,
                      &words[f * per_frame + r * region.columns],
                      whole ? per_frame : region.columns, enc.offset, &blank));
    // A value the words cannot hold is looked for only when the least is.
    if (enc.is_signed || least + enc.offset >= 0) continue;
    for (int r = 0; r < region.rows; ++r)
      for (int c = 0; c < region.columns; ++c) {
        const int32_t v = frame[(region.y0 + r) * IMG_SIDE + region.x0 + c];
        if (v + enc.offset < 0)
          throw FileError(shown, "frame " + std::to_string(f + 1) + " holds " +
                                     std::to_string(v) +
                                     ", which its unsigned stored values "
                                     "cannot hold; leave out --values stored");
      }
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
                                                            {0x0028, 0x3000},
                                                            {0x0088, 0x0200},
                                                            {0x7fe0, 0x0010},
                                                            {0x0008, 0x2112},
                                                            {0x0008, 0x9215}})
    Drop(ds, g, e);
  if (Subtracts(job)) {
    // Already subtracted: no viewer may subtract a mask again.
    Drop(ds, 0x0028, 0x1090);
    Drop(ds, 0x0028, 0x6100);
  }
  if (id.drop_window) {
    for (const uint16_t e : {0x1050, 0x1051, 0x1055}) Drop(ds, 0x0028, e);
    Drop(ds, 0x0028, 0x3010);
  }
  if (id.window_per_file) WindowFrom(out.frames, &id);
  if (id.window) PutWindow(ds, id.window_lo, id.window_hi);

  if (source != nullptr) MoveGeometry(ds, job.geometry, shown);
  const std::string instance_uid = Uid();
  const auto [date, time_of_day] = Now();
  Put(ds, 0x0008, 0x0018, gdcm::VR::UI, instance_uid);
  Put(ds, 0x0008, 0x0012, gdcm::VR::DA, date);
  Put(ds, 0x0008, 0x0013, gdcm::VR::TM, time_of_day);
  Put(ds, 0x0020, 0x000e, gdcm::VR::UI, id.series_uid);
  Put(ds, 0x0020, 0x0011, gdcm::VR::IS, id.series_number);
  Put(ds, 0x0008, 0x0021, gdcm::VR::DA, date);
  Put(ds, 0x0008, 0x0031, gdcm::VR::TM, time_of_day);
  if (!id.series_description.empty())
    Put(ds, 0x0008, 0x103e, gdcm::VR::LO, id.series_description);
  Put(ds, 0x0020, 0x0013, gdcm::VR::IS, std::to_string(out.instance_number));
  // DERIVED\SECONDARY, keeping the values after the first two.
  std::string image_type = "DERIVED\\SECONDARY";
  const std::string old_type = ReadText(ds, 0x0008, 0x0008);
  size_t cut = old_type.find('\\');
  if (cut != std::string::npos) cut = old_type.find('\\', cut + 1);
  if (cut != std::string::npos) image_type += old_type.substr(cut);
  Put(ds, 0x0008, 0x0008, gdcm::VR::CS, image_type);

  std::vector<DicomCode> codes;
  for (const std::string& op : job.operations) {
    const DicomCode* c = DerivationCodeOf(op);
    if (c != nullptr &&
        std::none_of(codes.begin(), codes.end(), [&](const DicomCode& k) {
          return strcmp(k.value, c->value) == 0;
        }))
      codes.push_back(*c);
  }
  if (!codes.empty()) PutCodes(ds, 0x0008, 0x9215, codes);

  // The shift of every frame goes to its own block, which holds any count;
  // the description carries them too while all of them fit.
  DropShiftBlocks(ds);
  std::string description = job.command;
  if (!enc.rescale && enc.offset != 0)
    description += "; stored value = value + " + std::to_string(enc.offset);
  if (!job.shift_dx.empty()) {
    std::vector<int32_t> dx, dy;
    for (const size_t i : out.job_frames) {
      dx.push_back(job.shift_dx[i]);
      dy.push_back(job.shift_dy[i]);
    }
    const uint16_t at = PutShiftBlock(ds, dx, dy, job.shift_radius);
    if (at == 0)
      throw FileError(shown,
                      "its source fills every private block of group 0009; "
                      "the shift of each frame has no place");
    char where[96];
    snprintf(where, sizeof where,
             "; shifts of every frame in (0009,%04X) and (0009,%04X), %s", at,
             at + 1, kShiftCreator);
    description += description.size() + out.note.size() <= 1024
                       ? out.note
                       : std::string(where);
  } else {
    description += out.note;
  }
  if (description.size() > 1024) description.resize(1024);
  Put(ds, 0x0008, 0x2111, gdcm::VR::ST, description);

  std::vector<gdcm::Item> refs;
  if (source != nullptr)
    refs.push_back(
        SourceReference(*source, out.source_frames, kSourceForProcessing));
  for (const DicomSecondFrame& second : job.seconds) {
    const DicomSeries* s = second.series;
    if (s == nullptr || s->files.empty()) continue;
    const DicomFileInfo& f =
        s->files[static_cast<size_t>(s->file_of_frame[second.frame])];
    refs.push_back(SourceReference(
        f, {s->frame_in_file[second.frame] + 1},
        second.mask ? kMaskForProcessing : kSourceForProcessing));
  }
  if (!refs.empty()) PutSequence(ds, 0x0008, 0x2112, refs);
  if (blank) {
    PutWord(ds, 0x0028, 0x0120, enc.is_signed ? gdcm::VR::SS : gdcm::VR::US,
            IMG_BLANK + enc.offset);
    // Pixel Padding Value belongs to the equipment module, whose
    // Manufacturer must then be there, empty where unknown.
    if (!ds.FindDataElement(gdcm::Tag(0x0008, 0x0070)))
      Put(ds, 0x0008, 0x0070, gdcm::VR::LO, "");
  }
  if (enc.rescale) {
    Put(ds, 0x0028, 0x1052, gdcm::VR::DS, Number(enc.intercept));
    Put(ds, 0x0028, 0x1053, gdcm::VR::DS, Number(enc.slope));
    // The values keep their units; "US" (unspecified) where none is named
    // and the class needs one (a CT's are Hounsfield units without it).
    if (ReadText(ds, 0x0028, 0x1054).empty() &&
        (source == nullptr || source->sop_class_uid != kCtImage))
      Put(ds, 0x0028, 0x1054, gdcm::VR::LO, "US");
  } else {
    Drop(ds, 0x0028, 0x1054);
  }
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
  PutWord(ds, 0x0028, 0x0010, gdcm::VR::US, region.rows);
  PutWord(ds, 0x0028, 0x0011, gdcm::VR::US, region.columns);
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

bool EncodingReadsFrames(const DicomWriteJob& job) {
  const DicomFileInfo* first = FirstSource(job);
  if (job.values_stored && first != nullptr) return false;
  const std::string sop_class =
      first != nullptr ? first->sop_class_uid : kWordCapture;
  return !Lists(kSignedClasses, sop_class) &&
         !Lists(kRescaleClasses, sop_class);
}

void WriteDicom(const std::string& path, const DicomWriteJob& job,
                OutputFile* made) {
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetError(false);
  RunIdentity id = IdentityFor(job);
  const DicomSeries* in = job.source;
  const bool from_dicom = in != nullptr && !in->files.empty();
  const bool pulled = job.next_frame != nullptr;
  const size_t n = pulled ? job.frame_count : job.frames.size();
  if (pulled && !IsFolderName(path))
    throw FileError(path, "frames one at a time go only to a folder");
  if (pulled && EncodingReadsFrames(job))
    throw FileError(path,
                    "frames one at a time cannot choose the offset of its "
                    "stored values");

  auto one_file = [&](std::vector<size_t> frames, int64_t number) {
    DicomOutputFile f;
    f.instance_number = number;
    for (size_t i : frames) {
      f.frames.push_back(pulled ? job.next_frame(i) : job.frames[i]);
      f.job_frames.push_back(i);
      if (from_dicom) f.source_frames.push_back(in->frame_in_file[i] + 1);
      if (i < job.notes.size() && !job.notes[i].empty())
        f.note += (frames.size() > 1 ? "; frame " + std::to_string(i + 1) + ": "
                                     : "; ") +
                  job.notes[i];
    }
    if (from_dicom) {
      f.source = &in->files[static_cast<size_t>(in->file_of_frame[frames[0]])];
      // The source's Instance Number; a file of one frame of a multi-frame
      // source takes that frame's number.
      if (frames.size() == 1 && f.source->frames > 1)
        f.instance_number = in->frame_in_file[frames[0]] + 1;
      else if (f.source->has_instance_number)
        f.instance_number = f.source->instance_number;
    }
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
    Guarded(path, [&] { WriteOne(*made, path, f, job, id); });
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
      Guarded(path, [&] { WriteOne(*files.back(), path, f, job, id); });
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
  f.job_frames.push_back(0);
  RunIdentity id = IdentityFor(job);
  Guarded(out.name(), [&] { WriteOne(out, out.name(), f, job, id); });
}

void WriteDicomCapture(const std::string& path, const int16_t* frame) {
  DicomWriteJob job;
  job.frames.push_back(frame);
  job.command = "veldarin";
  WriteDicom(path, job);
}

}  // namespace vtool
