// SPDX-License-Identifier: BSD-3-Clause
#include "dicom/derivation.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

#include "base/frame.h"
#include "dicom/elements.h"

namespace vtool {

namespace {

struct OperationCode {
  const char* operation;
  DicomCode code;
};

// The Image Derivation codes of the tool's operations. A quarter turn, a
// mirror and a move place every pixel anew on the grid: spatial resampling.
constexpr OperationCode kDerivationCodes[] = {
    {"move", {"113085", "Spatial resampling"}},
    {"rotate", {"113085", "Spatial resampling"}},
    {"mirror", {"113085", "Spatial resampling"}},
    {"sub", {"113062", "Pixel by pixel subtraction"}},
    {"avg", {"113049", "Pixel by pixel mean"}},
    {"smooth", {"113087", "Smoothing"}},
    {"sharpen", {"113086", "Edge enhancement"}},
};

}  // namespace

const DicomCode* DerivationCodeOf(const std::string& operation) {
  for (const OperationCode& c : kDerivationCodes)
    if (operation == c.operation) return &c.code;
  return nullptr;
}

void PutCodes(gdcm::DataSet& ds, uint16_t group, uint16_t element,
              const std::vector<DicomCode>& codes) {
  std::vector<gdcm::Item> items;
  for (const DicomCode& c : codes) {
    gdcm::Item item = NewItem();
    gdcm::DataSet& code = item.GetNestedDataSet();
    Put(code, 0x0008, 0x0100, gdcm::VR::SH, c.value);
    Put(code, 0x0008, 0x0102, gdcm::VR::SH, "DCM");
    Put(code, 0x0008, 0x0104, gdcm::VR::LO, c.meaning);
    items.push_back(item);
  }
  PutSequence(ds, group, element, items);
}

void DropShiftBlocks(gdcm::DataSet& ds) {
  for (uint16_t slot = 0x10; slot <= 0xff; ++slot) {
    if (ReadText(ds, kShiftGroup, slot) != kShiftCreator) continue;
    Drop(ds, kShiftGroup, slot);
    for (uint32_t e = 0; e <= 0xff; ++e)
      Drop(ds, kShiftGroup, static_cast<uint16_t>(slot << 8 | e));
  }
}

uint16_t PutShiftBlock(gdcm::DataSet& ds, const std::vector<int32_t>& dx,
                       const std::vector<int32_t>& dy, int32_t radius) {
  DropShiftBlocks(ds);
  uint16_t slot = 0x10;
  while (slot <= 0xff && ds.FindDataElement(gdcm::Tag(kShiftGroup, slot)))
    ++slot;
  if (slot > 0xff) return 0;  // every slot taken: the caller says so
  const uint16_t base = static_cast<uint16_t>(slot << 8);
  Put(ds, kShiftGroup, slot, gdcm::VR::LO, kShiftCreator);
  PutWords(ds, kShiftGroup, base | 0x10, gdcm::VR::SS, dx);
  PutWords(ds, kShiftGroup, base | 0x11, gdcm::VR::SS, dy);
  PutWord(ds, kShiftGroup, base | 0x12, gdcm::VR::US, radius);
  return base | 0x10;
}

bool ValueRange(const std::vector<const int16_t*>& frames, int32_t* lo,
                int32_t* hi) {
  // Blanks count as neither least nor greatest: a loop without branches,
  // which the compiler vectorizes.
  int32_t least = INT16_MAX + 1, most = INT16_MIN - 1;
  for (const int16_t* f : frames)
    for (size_t i = 0; i < static_cast<size_t>(IMG_PIXELS); ++i) {
      const int32_t v = f[i];
      const bool blank = v == IMG_BLANK;
      least = std::min(least, blank ? INT16_MAX + 1 : v);
      most = std::max(most, blank ? INT16_MIN - 1 : v);
    }
  *lo = least;
  *hi = most;
  return least <= most;
}

void PutWindow(gdcm::DataSet& ds, double lo, double hi) {
  if (hi < lo) std::swap(lo, hi);
  // A linear window of centre c and width w shows c - 0.5 - (w - 1) / 2 as
  // black and c - 0.5 + (w - 1) / 2 as white.
  const double width = std::max(1.0, hi - lo + 1);
  Put(ds, 0x0028, 0x1050, gdcm::VR::DS, Number(lo + width / 2));
  Put(ds, 0x0028, 0x1051, gdcm::VR::DS, Number(width));
}

std::string DerivedSeriesDescription(const std::string& source,
                                     const std::string& label) {
  constexpr size_t kMax = 64;  // an LO value
  if (label.size() >= kMax) return label.substr(0, kMax);
  if (source.empty()) return label;
  std::string kept = source.substr(0, kMax - 1 - label.size());
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept.empty() ? label : kept + " " + label;
}

}  // namespace vtool
