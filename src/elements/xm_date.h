// XmDate: the value of a date element (type code 4).
//
// The form element's time mode requires a time part (0: a date alone gets
// 00:00:00), forbids it (1) or leaves it as assigned (2); LOCAL-TIME marks
// every value as local time and writes no zone. Script text is read loosely
// (ParseDateTimeText) and must form a real calendar moment; XML text must be
// ISO and may be moved into the local zone by FORCE-LOCAL-DATE.
#pragma once

#include <cstdint>

#include "base/date_time.h"
#include "elements/xm_elem.h"

class XmDate : public XmElem {
 public:
  uint8_t IsSet = 0;
  DateTime Value;

  XmDate(XmFormElem* form_elem, XmElem* parent);

  // The stored date or null (EXPR-ON-DEMAND does not apply to dates).
  [[nodiscard]] int GetValue(BmVariant* out) override;
  // Marks the element modified, then: null clears, a date is stored, a
  // string is parsed (the empty one clears); other kinds 3. Unparsable text
  // is the user error "errors.invalid_date_format"; a date that the
  // calendar does not have answers 14.
  [[nodiscard]] int SetValue(const BmVariant& value) override;
  bool HasValue() override;
  // FormatXmlDateTime by the time mode (0 under XML-LEGACY-TIME-ZONE; mode
  // 2 becomes 0 for StorageDates) and the zone mode (none for LOCAL-TIME).
  void WriteValueText(TFile* stream, const XmlWriteOptions& options) override;
  // ISO text only (13 otherwise); the empty text clears.
  [[nodiscard]] int SetValueFromText(const BmStr& text) override;

  // Normalises d by the time mode and LOCAL-TIME, then stores and notifies
  // unless the same moment is stored (seconds 0 and none count as equal).
  [[nodiscard]] int SetDate(DateTime d);
  [[nodiscard]] int ClearValue();

 private:
  [[nodiscard]] int SetFromScriptText(const BmStr& text);
};
