// SPDX-License-Identifier: BSD-3-Clause
// Reading and writing single data elements of a GDCM data set: the few
// value kinds the DICOM outputs write.
#pragma once

#include <gdcmDataSet.h>
#include <gdcmItem.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vtool {

// A text value, padded to an even length (UIDs with a NUL, the rest with a
// space), replacing any element of that tag.
void Put(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
         std::string text);

// One 16-bit binary value (US or SS).
void PutWord(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
             int32_t value);

// 16-bit binary values (US or SS, several of them).
void PutWords(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
              const std::vector<int32_t>& values);

// A sequence of the items, replacing any element of that tag.
void PutSequence(gdcm::DataSet& ds, uint16_t group, uint16_t element,
                 const std::vector<gdcm::Item>& items);

// An item of an empty data set, to fill.
gdcm::Item NewItem();

void Drop(gdcm::DataSet& ds, uint16_t group, uint16_t element);

// A text value without its padding; "" when absent or empty.
std::string ReadText(const gdcm::DataSet& ds, uint16_t group, uint16_t element);

// A DS value: at most 10 significant digits.
std::string Number(double v);

}  // namespace vtool
