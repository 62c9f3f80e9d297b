// SPDX-License-Identifier: BSD-3-Clause
#include "dicom/elements.h"

#include <gdcmSequenceOfItems.h>
#include <stdio.h>

namespace vtool {

void Put(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
         std::string text) {
  // A text of five characters is stored as six bytes. An empty text has even length already, so it
  // becomes an element that is present with no value, which FillCapture relies on.
  if (text.size() % 2 != 0) text += vr == gdcm::VR::UI ? '\0' : ' ';
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(text.data(), static_cast<uint32_t>(text.size()));
  ds.Replace(de);
}

void PutWord(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
             int32_t value) {
  PutWords(ds, group, element, vr, {value});
}

void PutWords(gdcm::DataSet& ds, uint16_t group, uint16_t element, gdcm::VR vr,
              const std::vector<int32_t>& values) {
  std::vector<uint16_t> words;
  // The cast keeps the low 16 bits, so one path serves both signed and unsigned elements: -2
  // becomes 65534, the same bits an SS reader takes as -2. A value outside 16 bits wraps without
  // an error.
  for (const int32_t v : values) words.push_back(static_cast<uint16_t>(v));
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(reinterpret_cast<const char*>(words.data()),
                  static_cast<uint32_t>(words.size() * 2));
  ds.Replace(de);
}

void PutSequence(gdcm::DataSet& ds, uint16_t group, uint16_t element,
                 const std::vector<gdcm::Item>& items) {
  gdcm::SmartPointer<gdcm::SequenceOfItems> seq = new gdcm::SequenceOfItems;
  seq->SetLengthToUndefined();
  for (const gdcm::Item& item : items) seq->AddItem(item);
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(gdcm::VR::SQ);
  de.SetValue(*seq);
  // This follows SetValue because that call sets the element's length field too.
  de.SetVLToUndefined();
  ds.Replace(de);
}

gdcm::Item NewItem() {
  gdcm::Item item;
  item.SetVLToUndefined();
  return item;
}

void Drop(gdcm::DataSet& ds, uint16_t group, uint16_t element) {
  ds.Remove(gdcm::Tag(group, element));
}

std::string ReadText(const gdcm::DataSet& ds, uint16_t g, uint16_t e) {
  const gdcm::Tag tag(g, e);
  if (!ds.FindDataElement(tag)) return "";
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  // An element that is present can still have no byte value, as when it is empty or holds a
  // sequence.
  if (bv == nullptr) return "";
  std::string s(bv->GetPointer(), bv->GetLength());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Number(double v) {
  char text[32];
  // Ten digits hide binary rounding: 0.1 + 0.2 gives "0.3", and -1024.0 gives "-1024".
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

}  // namespace vtool
