// SPDX-License-Identifier: BSD-3-Clause
// What a derived DICOM image says about how it was made: the coded
// derivation of each operation, the purpose of each image it references,
// the shift of the second frame per frame, and a window from its pixels.
#pragma once

#include <gdcmDataSet.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vtool {

// A code of the DICOM resource (DCM): value and meaning.
struct DicomCode {
  const char* value;
  const char* meaning;
};

// The Image Derivation code of an operation ("sub", "smooth", ...); null for
// a name without one.
const DicomCode* DerivationCodeOf(const std::string& operation);

// Purposes of reference of a source image.
inline constexpr DicomCode kSourceForProcessing = {
    "121322", "Source image for image processing operation"};
inline constexpr DicomCode kMaskForProcessing = {
    "121321", "Mask image for image processing operation"};

// A sequence of coded items (Code Value, Coding Scheme Designator DCM, Code
// Meaning) under the tag.
void PutCodes(gdcm::DataSet& ds, uint16_t group, uint16_t element,
              const std::vector<DicomCode>& codes);

// The private creator of the block that holds the shift of every frame.
inline constexpr const char* kShiftCreator = "VELDARIN SHIFT";
inline constexpr uint16_t kShiftGroup = 0x0009;

// Writes the block: element xx10 (SS) the column shifts of the file's
// frames in order, xx11 (SS) the row shifts, xx12 (US) the search radius
// (0: the shift was given). It takes the first free creator slot of the
// group, or replaces a block of the same creator. Returns the element of
// its first value (0x1010 for slot 0x10).
uint16_t PutShiftBlock(gdcm::DataSet& ds, const std::vector<int32_t>& dx,
                       const std::vector<int32_t>& dy, int32_t radius);

// Removes every block of kShiftCreator, so that a source's shifts never
// pass for the output's.
void DropShiftBlocks(gdcm::DataSet& ds);

// The least and the greatest value of the frames' pixels that are neither
// blank; false when every pixel is blank.
bool ValueRange(const std::vector<const int16_t*>& frames, int32_t* lo,
                int32_t* hi);

// A linear window that shows lo .. hi, from black at lo to white at hi.
void PutWindow(gdcm::DataSet& ds, double lo, double hi);

// "SOURCE DESCRIPTION LABEL", at most 64 characters: the source's part is
// cut, never the label.
std::string DerivedSeriesDescription(const std::string& source,
                                     const std::string& label);

}  // namespace vtool
