// XmBool: the value of a bool element (type code 3).
//
// Only the texts "1", "true", "0" and "false" are booleans. With NULL-FALSE
// an empty value reads as false and false is stored as an empty value.
#pragma once

#include <cstdint>

#include "elements/xm_elem.h"

class XmBool : public XmElem {
 public:
  uint8_t IsSet = 0;
  uint8_t Value = 0;  // 0 or 1

  XmBool(XmFormElem* form_elem, XmElem* parent);

  [[nodiscard]] int GetValue(BmVariant* out) override;
  // null clears (DEFAULT under NOT-NULL), bool and the integers 0 and 1 set,
  // a string is parsed (the empty one clears); any other value 3.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  bool HasValue() override;
  // "1" or "0"; nothing without a value.
  void WriteValueText(TFile* stream, const XmlWriteOptions& options) override;
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;

  // The four texts, the empty one as SetValue(null); anything else 3.
  [[nodiscard]] int ParseText(const BmStr& text);
  // Applies the NULL-FALSE rule: false then empties the value.
  [[nodiscard]] int SetBool(bool b);

 private:
  void Clear();
};
