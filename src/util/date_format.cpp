/*
 * Writes DateTime values as text for display and for mail or HTTP headers. The numeric display
 * forms choose the date part by the process language and then share AppendTime for the time; the
 * long form has a month name and no time. The GMT form reuses the RFC 822 form on a shifted value
 * and replaces the zone at its end. Text is gathered in a std::string and turned into a BmStr on
 * return.
 */
#include <string>

#include "base/char_tables.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "platform/civil_calendar.h"
#include "util/date_text.h"
#include "util/locale_date.h"
#include "util/month_names.h"

namespace {

bool DefaultLanguage() { return ProcessLanguage == Language::kDefault; }

// Steps shared by the full and short forms once the date is written.
void AppendTime(std::string* text, const DateTime& value, int time_mode, int seconds_mode) {
  bool wrote_time = false;
  if (!value.HasTime()) {
    // Mode 0 together with seconds mode 0 makes a bare date end in " 00:00:00"; any other time
    // mode writes nothing here.
    if (time_mode == 0) {
      *text += " 00:00";
      wrote_time = true;
    }
  } else if (time_mode != 1) {
    *text += ' ';
    Append(text, FormatUInt(value.hour, 2));
    *text += ':';
    Append(text, FormatUInt(value.minute, 2));
    wrote_time = true;
  }
  // Seconds never stand alone: without hours and minutes the text ends at the date.
  if (!wrote_time) return;
  if (!value.HasTime() || value.second == DateTime::kNoTime) {
    if (seconds_mode == 0) *text += ":00";
  } else if (seconds_mode != 1) {
    *text += ':';
    Append(text, FormatUInt(value.second, 2));
  }
}

}  // namespace

BmStr FormatDateTime(const DateTime& value, int time_mode, int seconds_mode) {
  std::string text;
  // A month of 0 marks a value with only a year, and a day of 0 one with only month and year;
  // neither gets a time.
  if (value.month == 0) {
    Append(&text, FormatUInt(value.year));
    return ToStr(text);
  }
  if (value.day == 0) {
    Append(&text, FormatUInt(value.month, 2));
    text += DefaultLanguage() ? '.' : GetLocaleDateSeparator();
    Append(&text, FormatUInt(value.year));
    return ToStr(text);
  }
  if (DefaultLanguage()) {
    Append(&text, FormatUInt(value.day, 2));
    text += '.';
    Append(&text, FormatUInt(value.month, 2));
    text += '.';
    Append(&text, FormatUInt(value.year));
  } else {
    Append(&text, FormatDateByLocale(value));
  }
  AppendTime(&text, value, time_mode, seconds_mode);
  return ToStr(text);
}

BmStr FormatDateTimeShort(const DateTime& value, int time_mode, int seconds_mode) {
  std::string text;
  if (DefaultLanguage()) {
    Append(&text, FormatUInt(value.day, 2));
    text += '.';
    Append(&text, FormatUInt(value.month, 2));
    text += '.';
    Append(&text, FormatUInt(value.year % 1000, 2));
  } else {
    Append(&text, FormatDateByLocale(value));
  }
  AppendTime(&text, value, time_mode, seconds_mode);
  return ToStr(text);
}

BmStr FormatDateTimeLong(const DateTime& value, bool year_suffix, bool with_year) {
  if (value.month < 1 || value.month > 12) return BmStr();
  if (!DefaultLanguage()) return FormatDateTextByLocale(value, with_year);
  std::string text;
  Append(&text, FormatUInt(value.day));
  text += ' ';
  text += GetDefaultMonthName(value.month);
  if (with_year) {
    text += ' ';
    Append(&text, FormatUInt(value.year));
    if (year_suffix) text += GetDefaultYearAbbreviation();
  }
  // The month name and the year's abbreviation are in code page 1251, so the finished text is
  // converted as one piece.
  return ConvertTextCodePage(ToStr(text), kCodePage1251, ProcessCodePage);
}

BmStr FormatRfc822Date(const DateTime& value) {
  std::string text;
  DateTime calendar_check = value;
  // The time is cleared so that only the date can make ValidateDate fail; a bare date carries a
  // marker in its hour.
  calendar_check.hour = calendar_check.minute = calendar_check.second = 0;
  if (value.month >= 1 && ValidateDate(calendar_check) == 0) {
    text = GetDayShortName(
        platform::WeekdayFromDays(platform::DaysFromCivil(value.year, value.month, value.day)));
  }
  text += ", ";
  Append(&text, FormatUInt(value.day, 2));
  text += ' ';
  text += GetMonthShortName(value.month);
  text += ' ';
  Append(&text, FormatUInt(value.year));
  text += ' ';
  const bool timed = value.HasTime();
  Append(&text, FormatUInt(timed ? value.hour : 0, 2));
  text += ':';
  Append(&text, FormatUInt(timed ? DateTime::FieldOrZero(value.minute) : 0, 2));
  text += ':';
  Append(&text, FormatUInt(timed ? DateTime::FieldOrZero(value.second) : 0, 2));
  int zone = value.Zone();
  if (zone == DateTime::kLocalZone) zone = ResolveLocalZone();
  text += zone >= 0 ? " +" : " -";
  // The sign is already written, so the size of the zone goes out as four digits: 3 gives 300 and
  // "0300", -5 gives "0500".
  Append(&text, FormatUInt(static_cast<uint64_t>(zone >= 0 ? zone : -zone) * 100, 4));
  return ToStr(text);
}

BmStr FormatRfc822DateGmt(const DateTime& value) {
  BmStr text = FormatRfc822Date(ConvertDateToZone(value, 0));
  static constexpr char kUtc[] = "+0000";
  // Only a zone of zero is renamed; the cut removes the five characters of "+0000".
  if (text.length >= 5 && text.EndsWith(kUtc)) {
    std::string s(text.Text(), text.length - 5);
    s += "GMT";
    return ToStr(s);
  }
  return text;
}
