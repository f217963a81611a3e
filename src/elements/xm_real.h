// XmReal: the value of a real element (type code 2).
//
// Text is read leniently (blanks dropped, "," as the decimal point,
// accounting parentheses for negatives, anything after the number ignored)
// and written with the form element's PRECISION.
#pragma once

#include <cstdint>

#include "elements/xm_elem.h"

class XmReal : public XmElem {
 public:
  uint8_t IsSet = 0;
  double Value = 0;

  XmReal(XmFormElem* form_elem, XmElem* parent);

  // The stored value or null (EXPR-ON-DEMAND does not apply to reals).
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // null clears (or applies DEFAULT under NOT-NULL), a string goes through
  // SetFromText, numbers through SetReal; any other kind 3.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  // FormatReal with PRECISION; empty without a value.
  [[nodiscard]] int GetValueStr(BmStr* out) override;
  bool HasValue() override;
  void WriteValueText(TFile* stream, const XmlWriteOptions& options) override;
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;

  // Every text input of reals; 3 when the text holds no number.
  [[nodiscard]] int SetFromText(const BmStr& text);
  // The sign and zero checks, PREPROCESS-EXPR and the restrictions, then
  // stores and notifies (nothing excluded). An equal value leaves Modified
  // as it was.
  [[nodiscard]] int SetReal(double x);

 private:
  void Clear();
  int32_t Precision() const;
};
