// DateTime values as text and text as DateTime values.
//
// Display forms follow the process language: in the default language they
// are fixed numeric forms (15.03.2024) and month names of that language; in
// English they are the user's locale forms (locale_date.h). RFC 822 is the
// form of mail and HTTP headers; the ISO form is that of XML documents.
//
// Parsers write a DateTime only on success and return 0, or 13 for a text
// that does not have the form. A parsed value has weekday 7 (none); a date
// without a time has hour 255, minute 255 and second 0; a time without
// seconds has second 0. Values outside the fields of a DateTime (zones
// outside -15..+14, a day, hour, minute or second out of range) and dates
// the calendar lacks (30 February, 29 February of a common year) are
// refused with 13, never wrapped.
#pragma once

#include "base/bm_str.h"
#include "base/date_time.h"

// time_mode: 0 always write a time (" 00:00" for a date without time), 1
// never, other values when the value has one. seconds_mode, once a time is
// written: 0 always (":00" when not known), 1 never, other values when the
// value has them.
BmStr FormatDateTime(const DateTime& value, int time_mode, int seconds_mode);
// As FormatDateTime with the year modulo 1000 in the default language.
BmStr FormatDateTimeShort(const DateTime& value, int time_mode, int seconds_mode);
// The day and the month's name, optionally the year and its abbreviation;
// empty for a month outside 1-12.
BmStr FormatDateTimeLong(const DateTime& value, bool year_suffix, bool with_year);
// "Sun, 06 Nov 1994 08:49:37 +0300" in the value's own zone (the local-zone
// marker resolved); the day name is left out when the date is not a
// calendar date.
BmStr FormatRfc822Date(const DateTime& value);
// The value shifted to UTC, ending in "GMT". A date without time is not
// shifted and keeps its own zone.
BmStr FormatRfc822DateGmt(const DateTime& value);

// Year-month-day, optionally "T" (or one blank), hours, minutes, optional
// seconds and fraction and an optional zone ("Z", +hh, +hhmm, +hh:mm);
// nothing may follow.
[[nodiscard]] int ParseIsoDateTime(const char* text, DateTime* out);
// The ISO form, else a date with '/', '.', '-' or blanks between day, month
// (a number or a name) and year in the user's or a fixed order, optionally
// followed by a blank and hours:minutes[:seconds].
[[nodiscard]] int ParseDateTimeText(const char* text, DateTime* out);
// "Sun, 06 Nov 1994 08:49:37 GMT" or with a zone such as "+0300".
[[nodiscard]] int ParseRfc822Date(const char* text, DateTime* out);
// A date written loosely in free text: up to three numbers or month names.
[[nodiscard]] int ParseFreeDateText(const char* text, DateTime* out);
