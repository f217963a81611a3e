/*
 * Reads dates from text under four grammars, from the strict ISO form to loose free text.
 * ParseDateTimeText tries the ISO rules first, and ParseFreeDateText hands a date with an ISO time
 * to them; ParseRfc822Date stands apart. Each parser collects wide unsigned numbers, expands short
 * years where its form allows them, checks the fields and narrows them in Parsed just before it
 * returns 0.
 */
#include <cstdio>
#include <cstring>

#include "base/char_tables.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "platform/civil_calendar.h"
#include "text_chars.h"
#include "util/date_text.h"
#include "util/locale_date.h"
#include "util/month_names.h"

namespace {

// Numbers are read with saturation: anything this large is out of range for
// every field, and no digit run can wrap into a valid value.
constexpr uint64_t kNumberCap = 1'000'000'000'000ull;

bool IsDigit(char c) { return IsDigitByte(static_cast<uint8_t>(c)); }
bool IsLetter(char c) {
  return (CharClassTable[static_cast<uint8_t>(c)] & (kCharLatin | kCharNational)) != 0;
}

// Reads the digits at *p; false when *p is not a digit.
bool ReadNumber(const char** p, uint64_t* value) {
  if (!IsDigit(**p)) return false;
  uint64_t v = 0;
  for (; IsDigit(**p); ++*p) {
    // The largest value that still passes the test is 999,999,999,999, so v ends at
    // 9,999,999,999,999 at most and fits; further digits are skipped but still consumed.
    if (v < kNumberCap) v = v * 10 + static_cast<uint64_t>(**p - '0');
  }
  *value = v;
  return true;
}

// The whole text is one or more digits.
bool ParseDigits(const BmStr& text, uint64_t* value) {
  const char* p = text.Text();
  // The length test refuses a tail: "15a" stops after 2 of 3 bytes. An empty text already fails in
  // ReadNumber.
  return ReadNumber(&p, value) && static_cast<uint64_t>(p - text.Text()) == text.length;
}

bool ZoneFits(int64_t zone) { return zone >= -15 && zone <= 14; }

// A date that the calendar has: 30 February or 29 February of a common year
// would be stored and later written as nothing.
bool IsCalendarDate(uint64_t year, uint64_t month, uint64_t day) {
  // The month is tested before it is narrowed to int and given to DaysInMonth, so the order of
  // these tests matters.
  return month >= 1 && month <= 12 && day >= 1 &&
         day <= static_cast<uint64_t>(
                    platform::DaysInMonth(static_cast<int64_t>(year), static_cast<int>(month)));
}

// hours:minutes[:seconds] and nothing after it.
bool ReadWholeTime(const char* p, unsigned long long* hour, unsigned long long* minute,
                   unsigned long long* second) {
  uint64_t h = 0, m = 0, s = 0;
  if (!ReadNumber(&p, &h) || *p++ != ':' || !ReadNumber(&p, &m)) return false;
  if (*p == ':' && (++p, !ReadNumber(&p, &s))) return false;
  if (*p != '\0') return false;
  *hour = h, *minute = m, *second = s;
  return true;
}

// Digits '-' digits '-' digits and a 'T': the start of an ISO date-time.
bool HasIsoTime(const char* p) {
  uint64_t ignored = 0;
  for (int i = 0; i < 3; ++i) {
    // Only the shape is tested: "99-99-99T" passes here and is then refused by ParseIsoDateTime.
    if (!ReadNumber(&p, &ignored) || *p++ != (i < 2 ? '-' : 'T')) return false;
  }
  return true;
}

// Narrows without a check, so callers must have tested the ranges first; a missing time is passed
// as kNoTime.
DateTime Parsed(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute,
                uint64_t second, int zone) {
  return DateTime::Make(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                        zone);
}

}  // namespace

int ParseIsoDateTime(const char* text, DateTime* out) {
  const char* p = text;
  uint64_t year = 0, month = 0, day = 0;
  if (!ReadNumber(&p, &year) || year > 9999 || *p++ != '-') return 13;
  if (!ReadNumber(&p, &month) || month < 1 || month > 12 || *p++ != '-') return 13;
  if (!ReadNumber(&p, &day) || !IsCalendarDate(year, month, day)) return 13;
  if (*p == '\0') {
    *out = Parsed(year, month, day, DateTime::kNoTime, DateTime::kNoTime, 0, DateTime::kLocalZone);
    return 0;
  }
  // RFC 3339 lets a single blank stand for the "T".
  if (*p != 'T' && !(*p == ' ' && IsDigit(p[1]))) return 13;
  ++p;
  uint64_t hour = 0, minute = 0, second = 0;
  if (!ReadNumber(&p, &hour) || hour > 23 || *p++ != ':') return 13;
  if (!ReadNumber(&p, &minute) || minute > 59) return 13;
  if (*p == ':') {
    ++p;
    if (!ReadNumber(&p, &second) || second > 59) return 13;
  }
  // The fraction needs a digit but is dropped, not rounded: "08:49:37.9" keeps second 37.
  if (*p == '.') {
    ++p;
    uint64_t fraction = 0;
    if (!ReadNumber(&p, &fraction)) return 13;
  }
  int zone = DateTime::kLocalZone;
  if (*p == 'Z') {
    ++p;
    zone = 0;
  } else if (*p == '+' || *p == '-') {
    const bool west = *p++ == '-';
    uint64_t hours = 0;
    if (!ReadNumber(&p, &hours)) return 13;
    if (*p == ':') {
      ++p;
      uint64_t minutes = 0;
      if (!ReadNumber(&p, &minutes)) return 13;
    } else if (hours >= 100) {
      // Without a colon, three or more digits are read as hhmm: "0530" is 530 and gives 5. The
      // minutes are dropped, as they are for "+05:30", since a zone is whole hours.
      hours /= 100;
    }
    if (hours > 24) return 13;
    // The sign is applied before the range test because the limits differ: "-15" passes and "+15"
    // is refused.
    const int64_t signed_hours = west ? -static_cast<int64_t>(hours) : static_cast<int64_t>(hours);
    if (!ZoneFits(signed_hours)) return 13;
    zone = static_cast<int>(signed_hours);
  }
  // Nothing may follow the zone, as nothing may follow a date.
  if (*p != '\0') return 13;
  *out = Parsed(year, month, day, hour, minute, second, zone);
  return 0;
}

int ParseDateTimeText(const char* text, DateTime* out) {
  // A failed ISO attempt leaves *out untouched, so the reading can start over.
  if (ParseIsoDateTime(text, out) == 0) return 0;
  const BmStr whole = BmStr::FromText(text);
  BmStr date = whole;
  unsigned long long hour = DateTime::kNoTime, minute = DateTime::kNoTime, second = 0;
  const char* last_colon = std::strrchr(text, ':');
  const char* last_blank = std::strrchr(text, ' ');
  // The last blank splits date from time only when a colon follows it: "15 mar 2024 8:30" gives
  // "15 mar 2024" and "8:30", while "15 mar 2024" stays whole.
  if (last_colon != nullptr && last_blank != nullptr && last_blank < last_colon) {
    if (!ReadWholeTime(last_blank + 1, &hour, &minute, &second)) return 13;
    BmStr head;
    if (head.AssignBytes(text, static_cast<uint64_t>(last_blank - text)) != 0) return 5;
    date = head.TrimRight();
  }

  const char user_separator = GetLocaleDateSeparator();
  char separator = 0;
  // The first candidate found anywhere in the text wins, not the one that stands first in it; the
  // user's own separator has precedence.
  for (char candidate : {user_separator, '.', '/', '-', ' '}) {
    if (std::strchr(date.Text(), candidate) != nullptr) {
      separator = candidate;
      break;
    }
  }
  if (separator == 0) return 13;

  OwnedStrArray parts;
  SplitStr(date, separator, &parts);
  if (parts.count != 3) return 13;
  // These point into parts, which must not change while they are used.
  const BmStr* day_part = nullptr;
  const BmStr* month_part = nullptr;
  const BmStr* year_part = nullptr;
  const bool first_digit = IsDigit(parts.At(0).Text()[0]);
  const bool second_digit = IsDigit(parts.At(1).Text()[0]);
  int order = 0;
  // A leading word must be the month. A word in second place or a dotted date means day first,
  // whatever the locale; only other numeric dates follow the user's order.
  if (!first_digit) {
    order = 0;
  } else if (!second_digit || separator == '.') {
    order = 1;
  } else {
    order = GetLocaleDateOrder();
  }
  // 0 is month-day-year, 1 day-month-year, 2 year-month-day; any other order is read as 0.
  switch (order) {
    case 1:
      day_part = &parts.At(0), month_part = &parts.At(1), year_part = &parts.At(2);
      break;
    case 2:
      year_part = &parts.At(0), month_part = &parts.At(1), day_part = &parts.At(2);
      break;
    default:
      month_part = &parts.At(0), day_part = &parts.At(1), year_part = &parts.At(2);
      break;
  }

  uint64_t day = 0, year = 0, month = 0;
  if (!ParseDigits(*day_part, &day) || !ParseDigits(*year_part, &year)) return 13;
  if (IsDigit(month_part->Text()[0])) {
    if (!ParseDigits(*month_part, &month)) return 13;
  } else {
    int named = 0;
    if (ParseMonthName(*month_part, &named) != 0) return 13;
    month = static_cast<uint64_t>(named);
  }

  // Short years turn at 30: 30 becomes 2030 and 31 becomes 1931. Years 100 to 1899 are refused.
  if (year <= 30) {
    year += 2000;
  } else if (year <= 99) {
    year += 1900;
  } else if (year < 1900 || year > 9999) {
    return 13;
  }
  auto time_field_ok = [](unsigned long long v, unsigned long long max) {
    return v == DateTime::kNoTime || v <= max;
  };
  if (!IsCalendarDate(year, month, day) || !time_field_ok(hour, 23) || !time_field_ok(minute, 59) ||
      !time_field_ok(second, 59)) {
    return 13;
  }
  *out = Parsed(year, month, day, hour, minute, second, DateTime::kLocalZone);
  return 0;
}

int ParseRfc822Date(const char* text, DateTime* out) {
  char day_name[16], month_name[16], zone_text[16];
  unsigned long long day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int used = -1;
  // %15s leaves room for the terminator in 16 bytes. %n does not count as a conversion, so used
  // shows whether the end was reached and where. The day name is read but not compared with the
  // date.
  if (std::sscanf(text, "%15s %llu %15s %llu %llu:%llu:%llu %15s%n", day_name, &day, month_name,
                  &year, &hour, &minute, &second, zone_text, &used) < 8 ||
      used < 0 || text[used] != '\0') {
    return 13;  // also for anything after the zone
  }
  // Here 29 becomes 2029 and 30 becomes 1930; a year of 100 or more is kept as written.
  if (year < 30) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  int month = 0;
  const int status = MatchEnglishMonthName(month_name, &month);
  if (status != 0) return status;
  // Header dates come from outside: refuse what the fields cannot hold.
  if (year > 9999 || !IsCalendarDate(year, static_cast<uint64_t>(month), day) || hour > 23 ||
      minute > 59 || second > 59) {
    return 13;
  }

  int zone = 0;
  if (std::strcmp(zone_text, "UT") != 0 && std::strcmp(zone_text, "GMT") != 0) {
    // A zone other than UT or GMT must be a sign and four digits, so "EST" is refused.
    if (std::strlen(zone_text) != 5 || (zone_text[0] != '+' && zone_text[0] != '-')) return 13;
    uint64_t hhmm = 0;
    if (!ParseDigits(BmStr::FromText(zone_text + 1), &hhmm)) return 13;
    const int64_t hours = static_cast<int64_t>(hhmm / 100);
    const int64_t signed_hours = zone_text[0] == '-' ? -hours : hours;
    if (!ZoneFits(signed_hours)) return 13;
    zone = static_cast<int>(signed_hours);
  }
  *out = Parsed(year, static_cast<uint64_t>(month), day, hour, minute, second, zone);
  return 0;
}

int ParseFreeDateText(const char* text, DateTime* out) {
  const BmStr trimmed = BmStr::FromText(text).TrimLeft();
  // A date with an ISO time is read by the ISO rules, so that what follows
  // its zone is refused here as by the other parsers; only the date stays.
  if (HasIsoTime(trimmed.Text())) {
    DateTime full;
    if (ParseIsoDateTime(trimmed.Text(), &full) != 0) return 13;
    *out = Parsed(full.year, full.month, full.day, DateTime::kNoTime, DateTime::kNoTime, 0,
                  DateTime::kLocalZone);
    return 0;
  }
  BmStr work = trimmed.ToLower();
  if (Utf8Mode && ProcessLanguage == Language::kDefault) {
    // In UTF-8 a national letter takes several bytes; in code page 1251 it is one, which the
    // byte-wise IsLetter needs.
    work = ConvertTextCodePage(work, ProcessCodePage, kCodePage1251);
  }
  const char* p = work.Text();
  auto skip_space = [&p] {
    while (IsSpace(*p)) ++p;
  };

  // items holds the values in reading order, name_at the index of the one that came from a month
  // name, or -1 for none.
  uint64_t items[3] = {0, 0, 0};
  int count = 0;
  int name_at = -1;
  char separator = 0;
  while (count < 3) {
    if (IsDigit(*p)) {
      (void)ReadNumber(&p, &items[count]);  // *p is a digit, so it reads
    } else {
      // A second word ends the reading, as an unknown word does; what was read so far is then
      // judged and the rest ignored.
      if (name_at >= 0) break;
      const char* start = p;
      while (IsLetter(*p)) ++p;
      BmStr word;
      if (p == start || word.AssignBytes(start, static_cast<uint64_t>(p - start)) != 0) break;
      int month = 0;
      if (MatchMonthNameTable2(word.Text(), &month) != 0 &&
          MatchMonthNameTable3(word.Text(), &month) != 0 &&
          MatchEnglishMonthName(word.Text(), &month) != 0) {
        break;
      }
      items[count] = static_cast<uint64_t>(month);
      if (*p == ',') ++p;
      name_at = count;
    }
    ++count;
    skip_space();
    if (count == 1) {
      // The separator is learned after the first item, and a later one must be the same:
      // "15.03/2024" stops after two items and fails as month 15.
      if (*p == '.' || *p == '-' || *p == '/') {
        separator = *p++;
        skip_space();
      }
    } else if (separator != 0 && *p == separator) {
      ++p;
      skip_space();
    }
  }

  // Parts not given default to 1: "2024" is 1 January 2024 and "03.2024" is 1 March 2024.
  uint64_t day = 1, month = 1, year = 0;
  switch (count) {
    case 0:
      return 13;
    case 1:
      if (name_at >= 0) return 13;
      year = items[0];
      break;
    case 2:
      if (name_at >= 0) {
        month = items[name_at];
        year = items[1 - name_at];
      } else {
        month = items[0];
        year = items[1];
      }
      break;
    default:
      if (name_at == 0) {
        month = items[0], day = items[1], year = items[2];
      } else if (name_at == 1) {
        day = items[0], month = items[1], year = items[2];
      } else if (name_at == 2) {
        day = items[0], year = items[1], month = items[2];
      } else if (separator == '.') {
        day = items[0], month = items[1], year = items[2];
      } else if (separator == '/') {
        if (GetLocaleDateOrder() == 0) {
          month = items[0], day = items[1], year = items[2];
        } else {
          day = items[0], month = items[1], year = items[2];
        }
      } else if (separator == '-') {
        // "15-03-2024" is read day first only under a day-first locale order; otherwise 2024 lands
        // in the day and is refused.
        if (items[2] >= 1000 && GetLocaleDateOrder() == 1) {
          day = items[0], month = items[1], year = items[2];
        } else {
          year = items[0], month = items[1], day = items[2];
        }
      } else {
        return 13;
      }
      break;
  }
  // The turn is at 20 here: 20 becomes 2020 and 21 becomes 1921.
  if (year <= 20) {
    year += 2000;
  } else if (year <= 99) {
    year += 1900;
  } else if (year < 1900 || year > 9999) {
    return 13;
  }
  if (!IsCalendarDate(year, month, day)) return 13;
  *out = Parsed(year, month, day, DateTime::kNoTime, DateTime::kNoTime, 0, DateTime::kLocalZone);
  return 0;
}
