/*
 * Builds date texts from fixed English forms and answers fixed facts about them. Both formatters
 * check the date's fields before a month name is looked up or a text is built, and give an empty
 * text when the check fails. No state is kept between calls.
 */
#include "util/locale_date.h"

#include <string>

#include "base/local_time.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "platform/civil_calendar.h"

namespace {

constexpr const char* kShortDateFormat = "M/d/yyyy";

constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
// Starts at Sunday, so the weekday used as index must count Sunday as 0.
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

bool IsCalendarDate(const DateTime& d) {
  return d.month >= 1 && d.month <= 12 && ValidateDate(d) == 0;
}

}  // namespace

BmStr FormatDateByLocale(const DateTime& date) {
  if (!IsCalendarDate(date)) return BmStr();
  std::string text;
  Append(&text, FormatUInt(date.month));
  text += '/';
  Append(&text, FormatUInt(date.day));
  text += '/';
  Append(&text, FormatUInt(date.year, 4));
  // A search that starts at or past the end finds nothing, so the 8-character "3/5/2024" stays
  // whole.
  const size_t late_blank = text.find(' ', 8);
  if (late_blank != std::string::npos) text.resize(text.find(' '));
  return ToStr(text);
}

BmStr FormatDateTextByLocale(const DateTime& date, bool with_year) {
  if (date.month < 1 || date.month > 12) return BmStr();
  std::string text;
  if (with_year) {
    if (!IsCalendarDate(date)) return BmStr();
    const int weekday =
        platform::WeekdayFromDays(platform::DaysFromCivil(date.year, date.month, date.day));
    text = kDayNames[weekday];
    text += ", ";
    text += kMonthNames[date.month - 1];
    text += ' ';
    Append(&text, FormatUInt(date.day));
    text += ", ";
    Append(&text, FormatUInt(date.year, 4));
  } else {
    // Three letters turn "March" into "Mar"; "May" is exactly that long.
    text.assign(kMonthNames[date.month - 1], 3);
    text += ' ';
    Append(&text, FormatUInt(date.day, 2));
  }
  return ToStr(text);
}

char GetLocaleDateSeparator() {
  const std::string format = kShortDateFormat;
  if (format.find('/') != std::string::npos) return '/';
  if (format.find('-') != std::string::npos) return '-';
  return '.';
}

int GetLocaleDateOrder() { return 0; }

// Counted from Monday as 0, so Sunday is 6 here but 0 in kDayNames.
int GetLocaleFirstDayOfWeek() { return 6; }
