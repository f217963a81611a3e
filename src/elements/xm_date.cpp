/*
 * Holds one optional date and moves it between script values, XML text and the stored DateTime.
 * Script text goes through SetFromScriptText, which evens out separators and checks the calendar;
 * XML text goes through the stricter ISO parser. Both, like date values, end in SetDate, which
 * fits the time part and zone to the form's settings, drops an assignment of the same moment and
 * otherwise stores and notifies. Empty input goes to ClearValue instead.
 */
#include "elements/xm_date.h"

#include <cstring>

#include "base/local_time.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "base/ui_text.h"
#include "elements/element_settings.h"
#include "elements/value_change.h"
#include "forms/xm_form_elem.h"
#include "platform/civil_calendar.h"
#include "util/date_text.h"
#include "util/xml_writer.h"

namespace {

// "июл" and "июн" in windows-1251, where "ю" is the byte 254.
bool HoldsCyrillicJuneOrJuly(const BmStr& text) {
  return memmem(text.data, text.length, "\xE8\xFE\xEB", 3) != nullptr ||
         memmem(text.data, text.length, "\xE8\xFE\xED", 3) != nullptr;
}

// Three to six groups of digits between the separators of dates and
// times: text the date parser refuses in this shape names a field that no
// calendar has (25:00, month 13, year 10000), not an unreadable date.
bool IsNumericDateShape(const BmStr& text) {
  int groups = 0;
  bool in_digits = false;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.data[i];
    // Zero is tested before strchr, which would otherwise find it as the terminator of the
    // separator list.
    if (c >= '0' && c <= '9') {
      if (!in_digits) ++groups;
      in_digits = true;
    } else if (c != 0 && strchr(".-/ :T", c) != nullptr) {
      in_digits = false;
    } else {
      return false;
    }
  }
  // "2024-13-05 10:00" has five groups and passes; "12:30" has two and fails. The group test comes
  // first, so the first character of an empty text is not read.
  return groups >= 3 && groups <= 6 && text.data[0] >= '0' && text.data[0] <= '9';
}

bool IsCalendarMoment(const DateTime& d) {
  // kNoTime marks a missing field, so a date alone is checked as midnight.
  auto field = [](uint8_t v) { return v == DateTime::kNoTime ? 0 : static_cast<int>(v); };
  return platform::IsValidSystemTime(d.year, d.month, d.day, field(d.hour), field(d.minute),
                                     field(d.second));
}

bool SameMoment(const DateTime& a, const DateTime& b) {
  if (a.year != b.year || a.month != b.month || a.day != b.day || a.hour != b.hour) return false;
  if (a.hour == DateTime::kNoTime) return true;
  auto second = [](uint8_t s) { return s == DateTime::kNoTime ? 0 : s; };
  // Zones are compared, not converted: 12:00 and 09:00 differ even where their zones make them one
  // instant.
  return a.Zone() == b.Zone() && a.minute == b.minute && second(a.second) == second(b.second);
}

}  // namespace

XmDate::XmDate(XmFormElem* form_elem, XmElem* parent) : XmElem(form_elem, parent, kFormElemDate) {}

int XmDate::GetValue(BmVariant* out) {
  if (IsSet) {
    out->SetDate(Value);
  } else {
    out->SetNull();
  }
  return 0;
}

int XmDate::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  BmVariant scratch;
  const BmVariant& v = value.Primitive(&scratch);
  // Set ahead of the switch, so a refused kind, unreadable text or an equal date also leaves the
  // element marked.
  Modified = 1;
  switch (v.kind) {
    case kKindNull:
      return ClearValue();
    case kKindDate:
      return SetDate(v.date);
    case kKindString:
      return SetFromScriptText(v.text);
    default:
      return 3;
  }
}

int XmDate::SetFromScriptText(const BmStr& text) {
  if (text.length == 0) return ClearValue();
  BmStr copy = text;
  // Looked up before the loop, which turns byte 254 into a dot and would break up these month
  // names. Commas change either way: "5,3,2024" becomes "5.3.2024".
  const bool keep_254 = HoldsCyrillicJuneOrJuly(copy);
  for (uint64_t i = 0; i < copy.length; ++i) {
    if (copy.data[i] == ',' || (!keep_254 && static_cast<uint8_t>(copy.data[i]) == 254)) {
      copy.data[i] = '.';
    }
  }
  DateTime parsed;
  if (ParseDateTimeText(copy.Text(), &parsed) != 0) {
    if (IsNumericDateShape(copy)) return 14;
    return RaiseUserError(GetUiText("errors.invalid_date_format", "").Text());
  }
  if (parsed.month != 0 && !IsCalendarMoment(parsed)) return 14;
  return SetDate(parsed);
}

bool XmDate::HasValue() { return IsSet != 0; }

void XmDate::WriteValueText(TFile* stream, const XmlWriteOptions& options) {
  if (!IsSet) return;
  const auto& settings = FormElem->settings.date;
  int time_mode = settings.timeMode;
  if (XmlLegacyTimeZone || (time_mode == kTimeUnspecified && options.StorageDates)) {
    time_mode = kTimeWithTime;
  }
  const int zone_mode = settings.localTime ? 1 : 2;
  stream->WriteCStr(FormatXmlDateTime(Value, time_mode, zone_mode).Text());
}

int XmDate::SetValueFromText(const BmStr& text) {
  if (text.length == 0) return ClearValue();
  DateTime parsed;
  if (ParseIsoDateTime(text.Text(), &parsed) != 0) return 13;
  // The zone is replaced before the conversion below, which under this switch therefore starts
  // from the local zone and not from the one in the text.
  if (XmlLegacyTimeZone) parsed.SetZone(DateTime::kLocalZone);
  const auto& settings = FormElem->settings.date;
  if (ForceLocalDate && !settings.abstractTime && !settings.localTime) {
    parsed = ConvertDateToZone(parsed, GetLocalTimeZoneHours());
  }
  return SetDate(parsed);
}

int XmDate::SetDate(DateTime d) {
  const auto& settings = FormElem->settings.date;
  // Normalising comes before the comparison: under kTimeWithTime a date alone, assigned over the
  // same date at 00:00, first becomes 00:00:00 and, with equal zones, counts as no change.
  if (settings.timeMode == kTimeWithoutTime) {
    d.hour = DateTime::kNoTime;
    d.minute = DateTime::kNoTime;
    d.second = 0;
  } else if (settings.timeMode == kTimeWithTime && d.hour == DateTime::kNoTime) {
    d.hour = 0;
    d.minute = 0;
    d.second = 0;
  }
  if (settings.localTime) d.SetZone(DateTime::kLocalZone);
  if (IsSet && SameMoment(Value, d)) return 0;
  Value = d;
  Modified = 1;
  IsSet = 1;
  NotifyValueChanged(this, this);
  return 0;
}

int XmDate::ClearValue() {
  ClearHeldValue(this, &IsSet);
  return 0;
}
