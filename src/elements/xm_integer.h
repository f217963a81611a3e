// XmInteger: the value of an integer element (type code 1).
//
// The fullest member of the value family: NOT-NULL defaults, EXPR-ON-DEMAND,
// PREPROCESS-EXPR, the zero check, restrictions and the change
// notification. Script text never gives a negative value; the XML writer
// writes one in signed decimal (ids keep hexadecimal), and the XML reader
// takes that and the older hexadecimal and unsigned decimal forms.
#pragma once

#include <cstdint>

#include "elements/xm_elem.h"

class XmInteger : public XmElem {
 public:
  uint8_t IsSet = 0;  // Value is meaningful only while set
  int64_t Value = 0;

  XmInteger(XmFormElem* form_elem, XmElem* parent);

  // EXPR-ON-DEMAND: the expression's integer (or null without NOT-NULL);
  // otherwise the stored value or null.
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // Checks writability and marks the element modified before anything else.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  bool HasValue() override;
  // FormatElemIntegerText: a negative value that is no id in signed
  // decimal; otherwise decimal up to 4294967295, else "0x" and 16 hex
  // digits, always decimal with the options' ForceDecimal. Nothing without
  // a value.
  void WriteValueText(TFile* stream, const XmlWriteOptions& options) override;
  // The XML form only (ParseElemIntegerText); the empty text clears.
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;

  // PREPROCESS-EXPR, the zero check and the restrictions, then stores and
  // notifies when the value differs.
  [[nodiscard]] int SetInt(int64_t v);
  // Lenient script text (ParseLenientIntegerText); the empty text applies
  // DEFAULT under NOT-NULL, else clears.
  [[nodiscard]] int SetFromLenientText(const BmStr& text);

 private:
  bool IsIdElem() const;
  void Clear();
};
