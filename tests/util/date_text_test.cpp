/*
 * Checks how dates are written for display and for mail headers, and how four parsers read them
 * back from text. The results depend on process-wide settings, the language tables and the
 * configured time zone, so the fixture sets both before a test and resets them afterwards.
 * Formatting tests compare whole strings, and one of them takes its expected values from the
 * system's date command. Parsing tests run tables of ParseCase rows through ExpectParses, where 13
 * is the usual refusal and 3 stands for an unknown month name.
 */
#include "util/date_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/char_tables.h"
#include "base/local_time.h"
#include "platform/civil_calendar.h"
#include "text_values.h"
#include "util/locale_date.h"
#include "util/month_names.h"

namespace {

constexpr int kNoTime = DateTime::kNoTime;
constexpr int kLocal = DateTime::kLocalZone;

// Default language, local zone pinned to +3.
class DateTextTest : public testing::Test {
 protected:
  // Expected texts hold the Russian month names of the default tables and the zone +0300, so
  // neither may come from the machine's own settings.
  void SetUp() override {
    SelectCharacterTables(false);
    SetConfiguredTimeZone(3);
  }
  // A test may have switched to the English tables, and both settings would otherwise reach the
  // next test.
  void TearDown() override {
    SelectCharacterTables(false);
    ClearConfiguredTimeZone();
  }
};

// With time mode 2 the time is shown if the value has one, and with 0 it is shown regardless, as
// 00:00 for a plain date. Seconds follow a similar rule: mode 2 shows them if present, 0 writes
// ":00" for missing ones, and 1 leaves them out, so 10:05:07 prints as 10:05. A month or day of 0
// is left out of the full form but written as 00 in the short one.
TEST_F(DateTextTest, FullAndShortDisplayForms) {
  const DateTime day = DateTime::Make(2024, 3, 15);
  const DateTime timed = DateTime::Make(2024, 3, 15, 10, 5, kNoTime, 1);
  struct Case {
    DateTime value;
    int time_mode, seconds_mode;
    const char* full;
    const char* shortened;
  };
  const Case cases[] = {
      {day, 2, 2, "15.03.2024", "15.03.24"},
      {day, 0, 2, "15.03.2024 00:00", "15.03.24 00:00"},
      {day, 0, 0, "15.03.2024 00:00:00", "15.03.24 00:00:00"},
      {day, 1, 0, "15.03.2024", "15.03.24"},
      {day, 2, 0, "15.03.2024", "15.03.24"},
      {timed, 2, 0, "15.03.2024 10:05:00", "15.03.24 10:05:00"},
      {timed, 2, 2, "15.03.2024 10:05", "15.03.24 10:05"},
      {DateTime::Make(2024, 3, 15, 10, 5, 7, 1), 2, 2, "15.03.2024 10:05:07", "15.03.24 10:05:07"},
      {DateTime::Make(2024, 3, 15, 10, 5, 7, 1), 2, 1, "15.03.2024 10:05", "15.03.24 10:05"},
      {DateTime::Make(2024, 0, 0), 0, 0, "2024", "00.00.24 00:00:00"},
      {DateTime::Make(2024, 3, 0), 2, 2, "03.2024", "00.03.24"},
      {DateTime::Make(5, 3, 15), 2, 2, "15.03.5", "15.03.05"},
      {DateTime::Make(1999, 12, 31), 2, 2, "31.12.1999", "31.12.999"},
      {DateTime::Make(2005, 1, 2), 2, 2, "02.01.2005", "02.01.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(Str(FormatDateTime(c.value, c.time_mode, c.seconds_mode)), c.full);
    EXPECT_EQ(Str(FormatDateTimeShort(c.value, c.time_mode, c.seconds_mode)), c.shortened);
  }
}

// The last flag adds the year, and the one before it asks for the fuller wording, here the closing
// "г.". A month outside the calendar gives an empty text instead of a date without a name.
TEST_F(DateTextTest, LongFormInTheDefaultLanguage) {
  const DateTime day = DateTime::Make(2024, 3, 5);
  EXPECT_EQ(Str(FormatDateTimeLong(day, false, false)), "5 марта");
  EXPECT_EQ(Str(FormatDateTimeLong(day, false, true)), "5 марта 2024");
  EXPECT_EQ(Str(FormatDateTimeLong(day, true, true)), "5 марта 2024 г.");
  EXPECT_EQ(Str(FormatDateTimeLong(DateTime::Make(2024, 13, 5), true, true)), "");
}

// Month comes before day in the English forms, and the fuller long form adds the weekday. The time
// is written as in the default language, with the same modes.
TEST_F(DateTextTest, EnglishFormsComeFromTheLocale) {
  SelectCharacterTables(true);
  const DateTime timed = DateTime::Make(2024, 3, 15, 10, 5, 7, 1);
  EXPECT_EQ(Str(FormatDateTime(timed, 2, 2)), "3/15/2024 10:05:07");
  EXPECT_EQ(Str(FormatDateTimeShort(timed, 2, 1)), "3/15/2024 10:05");
  EXPECT_EQ(Str(FormatDateTime(DateTime::Make(2024, 3, 0), 2, 2)), "03/2024");
  EXPECT_EQ(Str(FormatDateTimeLong(timed, true, true)), "Friday, March 15, 2024");
  EXPECT_EQ(Str(FormatDateTimeLong(DateTime::Make(2024, 3, 5), false, false)), "Mar 05");
  // The locale needs a real calendar day, so 31 February gives an empty text.
  EXPECT_EQ(Str(FormatDateByLocale(DateTime::Make(2023, 2, 31))), "");
}

// The zone is printed as hours followed by "00", and the local zone resolves to the +3 pinned in
// SetUp.
TEST_F(DateTextTest, Rfc822Forms) {
  EXPECT_EQ(Str(FormatRfc822Date(DateTime::Make(1994, 11, 6, 8, 49, 37, 3))),
            "Sun, 06 Nov 1994 08:49:37 +0300");
  EXPECT_EQ(Str(FormatRfc822Date(DateTime::Make(1994, 11, 6, 8, 49, 37, -5))),
            "Sun, 06 Nov 1994 08:49:37 -0500");
  EXPECT_EQ(Str(FormatRfc822Date(DateTime::Make(1994, 11, 6, 8, 49, 37, kLocal))),
            "Sun, 06 Nov 1994 08:49:37 +0300");
  // A day that does not exist has no weekday, but the rest is still written, including the comma.
  EXPECT_EQ(Str(FormatRfc822Date(DateTime::Make(2023, 2, 31, 1, 2, 3, 0))),
            ", 31 Feb 2023 01:02:03 +0000");
  // 12:00 at +3 is three hours ahead of GMT, so it prints as 09:00.
  EXPECT_EQ(Str(FormatRfc822DateGmt(DateTime::Make(2024, 3, 15, 12, 0, 0, 3))),
            "Fri, 15 Mar 2024 09:00:00 GMT");
  // A date without time is not shifted and keeps its zone.
  EXPECT_EQ(Str(FormatRfc822DateGmt(DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, 3))),
            "Fri, 15 Mar 2024 00:00:00 +0300");
}

// Asks the date command for the same moment, given as seconds since 1970, in RFC form and in UTC.
// The answer is empty when the command cannot be started or prints nothing; otherwise its line end
// is removed.
std::string DateCommandRfc822(int64_t seconds) {
  const std::string command = "date -R -u -d @" + std::to_string(seconds);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[128] = {};
  const bool read = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  std::string text = read ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Compares the formatter with a separate implementation. A moment is turned into the wall clock of
// a zone, and the formatter must undo that shift: moment 0 at -5 is 19:00 on 31 December 1969 and
// has to print as midnight of 1 January 1970.
TEST_F(DateTextTest, Rfc822GmtAgreesWithTheDateCommand) {
  // The moments include 29 February 2000 (951782400) and the last second of a signed 32-bit count.
  // The final one lies a day before the end of year 9999, so that adding 14 hours still gives a
  // four-digit year.
  const int64_t moments[] = {0,          951782400,  1710493200, 1711846800,
                             1729990800, 2147483647, 4102444800, 253402300799 - 86400};
  for (int64_t moment : moments) {
    for (int zone : {0, 3, -5, 14, -15}) {
      SCOPED_TRACE(testing::Message() << moment << " at " << zone);
      const platform::CivilTime t = platform::CivilFromSeconds(moment + zone * 3600);
      const DateTime value = DateTime::Make(static_cast<int>(t.year), t.month, t.day, t.hour,
                                            t.minute, t.second, zone);
      std::string expected = DateCommandRfc822(moment);
      ASSERT_EQ(expected.substr(expected.size() - 5), "+0000");
      // The command writes UTC as "+0000" where the formatter writes "GMT"; the rest of the line
      // must agree exactly.
      expected.replace(expected.size() - 5, 5, "GMT");
      EXPECT_EQ(Str(FormatRfc822DateGmt(value)), expected);
    }
  }
}

// One row of a parser table; expected is compared only when status is 0, so refused rows put kNone
// there.
struct ParseCase {
  const char* text;
  int status;
  DateTime expected;
};

// The four parsers share one signature, which lets this function serve them all. ASSERT leaves
// this function alone on a wrong status, so the remaining rows still run. The weekday must stay
// unset even if the text names one.
void ExpectParses(int (*parse)(const char*, DateTime*), const ParseCase& c) {
  SCOPED_TRACE(c.text);
  // Starts from values that differ from the expected year, so a parser that reports success
  // without storing a date is noticed.
  DateTime out = DateTime::Make(1111, 1, 1, 1, 1, 1, 1);
  ASSERT_EQ(parse(c.text, &out), c.status);
  if (c.status != 0) return;
  EXPECT_EQ(out.year, c.expected.year);
  EXPECT_EQ(out.month, c.expected.month);
  EXPECT_EQ(out.day, c.expected.day);
  EXPECT_EQ(out.hour, c.expected.hour);
  EXPECT_EQ(out.minute, c.expected.minute);
  EXPECT_EQ(out.second, c.expected.second);
  EXPECT_EQ(out.Zone(), c.expected.Zone());
  EXPECT_EQ(out.Weekday(), DateTime::kNoWeekday);
}

const DateTime kNone;

// A date alone leaves hour and minute at kNoTime, while a time without seconds gets second 0.
// Without a zone the value is local. Zones keep their whole hours, so "+05:30" is stored as 5, and
// the range runs from -15 to +14. Fractions of a second are dropped but need a digit after the
// dot. Days are checked against the calendar: 29 February passes in 2024 and not in 2023.
TEST_F(DateTextTest, ParseIsoDateTime) {
  const ParseCase cases[] = {
      {"2024-03-15", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"2024-03-15 10:30", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, kLocal)},
      {"2024-03-15 10:05:07", 0, DateTime::Make(2024, 3, 15, 10, 5, 7, kLocal)},
      {"2024-02-29", 0, DateTime::Make(2024, 2, 29, kNoTime, kNoTime, 0, kLocal)},
      {"2024-03-15garbage", 13, kNone},
      {"2024-03-15 ", 13, kNone},
      {"2024-03-15  10:30", 13, kNone},
      {"2024-03-15T", 13, kNone},
      {"2024-02-30", 13, kNone},
      {"2023-02-29", 13, kNone},
      {"2024-04-31", 13, kNone},
      {"2024-00-10", 13, kNone},
      {"2024-01-00", 13, kNone},
      {"2024-03-15T10:30", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, kLocal)},
      {"2024-03-15T10:30:45.123Z", 0, DateTime::Make(2024, 3, 15, 10, 30, 45, 0)},
      {"2024-03-15T10:30+05:30", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, 5)},
      {"2024-03-15T10:30+0530", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, 5)},
      {"2024-03-15T10:30-03", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, -3)},
      {"2024-03-15T10:30-1500", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, -15)},
      {"2024-03-15T10:30+1400", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, 14)},
      {"2024-03-15T10:30+2500", 13, kNone},
      {"2024-03-15T10:30+1500", 13, kNone},
      {"2024-03-15T10:30-16:00", 13, kNone},
      {"2024-03-15T10:30+24", 13, kNone},
      {"2024-13-01", 13, kNone},
      {"2024-03-32", 13, kNone},
      {"10000-01-01", 13, kNone},
      {"2024-03-15T24:00", 13, kNone},
      {"2024-03-15T10:60", 13, kNone},
      {"2024-03-15T10:30:00.", 13, kNone},
      {"2024-03-15T10:30 ", 13, kNone},
      {"2024-03-15T10:30+", 13, kNone},
      {"2024-03-15T10:30:99999999999999999999999", 13, kNone},
      {"15.03.2024", 13, kNone},
  };
  for (const ParseCase& c : cases) ExpectParses(&ParseIsoDateTime, c);
}

// ISO texts are accepted along with dates whose separator decides the order: "15.03.2024" has the
// day first, "3/15/2024" the month first. A month name can stand in for the number. Two-digit
// years turn at 30: "15.03.30" is 2030 and "15.03.31" is 1931.
TEST_F(DateTextTest, ParseDateTimeText) {
  const ParseCase cases[] = {
      {"2024-03-15T10:30Z", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, 0)},
      {"15.03.24 10:30", 0, DateTime::Make(2024, 3, 15, 10, 30, 0, kLocal)},
      {"15.03.2024 10:30:05", 0, DateTime::Make(2024, 3, 15, 10, 30, 5, kLocal)},
      {"15 march 2024", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"15 марта 2024", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"Mar/15/2024", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"3/15/2024", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"15-mar-2024", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"15.03.31", 0, DateTime::Make(1931, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"15.03.30", 0, DateTime::Make(2030, 3, 15, kNoTime, kNoTime, 0, kLocal)},
      {"15. 03. 2024", 13, kNone},
      {"1.2.1800", 13, kNone},
      {"15.03.2024 10:", 13, kNone},
      {"15.03.2024 10:30 ", 13, kNone},  // the last blank is not before the last ':'

      {"15.03.2024 24:00", 13, kNone},
      {"2024-03-15 10:05:07", 0, DateTime::Make(2024, 3, 15, 10, 5, 7, kLocal)},
      {"15.03.2024 10:30junk", 13, kNone},
      {"2024-03-15garbage", 13, kNone},
      {"30.02.2024", 13, kNone},
      {"29.02.2023", 13, kNone},
      {"29.02.2024", 0, DateTime::Make(2024, 2, 29, kNoTime, kNoTime, 0, kLocal)},
      {"00.03.2024", 13, kNone},
      {"15.00.2024", 13, kNone},
      {"32.03.2024", 13, kNone},
      {"15.13.2024", 13, kNone},
      {"15.03", 13, kNone},
      {"15.03.2024.1", 13, kNone},
      {"15 sept 2024", 13, kNone},
      {"20240315", 13, kNone},
      {"15.03.99999999999999999999999", 13, kNone},
  };
  for (const ParseCase& c : cases) ExpectParses(&ParseDateTimeText, c);
}

// A zone is required: GMT, UT, or a sign with four digits, of which the minutes are dropped, so
// "-0530" is stored as -5. "EST" and "+05" are refused. Two-digit years are completed, 94 to 1994
// and 29 to 2029. "Sept" gives 3 rather than 13, the status ParseMonthName has for a name it does
// not know.
TEST_F(DateTextTest, ParseRfc822Date) {
  const ParseCase cases[] = {
      {"Sun, 06 Nov 94 08:49:37 GMT", 0, DateTime::Make(1994, 11, 6, 8, 49, 37, 0)},
      {"Sun, 06 Nov 1994 08:49:37 UT", 0, DateTime::Make(1994, 11, 6, 8, 49, 37, 0)},
      {"Fri, 15 Mar 29 09:00:00 +0300", 0, DateTime::Make(2029, 3, 15, 9, 0, 0, 3)},
      {"Fri, 15 March 2024 09:00:00 -0530", 0, DateTime::Make(2024, 3, 15, 9, 0, 0, -5)},
      {"Fri, 15 Mar 2024 09:00:00 -1500", 0, DateTime::Make(2024, 3, 15, 9, 0, 0, -15)},
      {"Fri, 15 Mar 2024 09:00:00 +05", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:00 +1500", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:00 -2400", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:00 +99x9", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:00 EST", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:00", 13, kNone},
      {"Fri, 300 Mar 2024 09:00:00 GMT", 13, kNone},
      {"Fri, 0 Mar 2024 09:00:00 GMT", 13, kNone},
      {"Fri, 30 Feb 2024 09:00:00 GMT", 13, kNone},
      {"Fri, 29 Feb 2023 09:00:00 GMT", 13, kNone},
      {"Fri, 15 Mar 2024 25:00:00 GMT", 13, kNone},
      {"Fri, 15 Mar 2024 09:61:00 GMT", 13, kNone},
      {"Fri, 15 Mar 2024 09:00:256 GMT", 13, kNone},
      {"Fri, 15 Mar 70000 09:00:00 GMT", 13, kNone},
      {"Fri, 15 Sept 2024 09:00:00 GMT", 3, kNone},
  };
  for (const ParseCase& c : cases) ExpectParses(&ParseRfc822Date, c);
}

// This parser takes what it can read and fills in the rest: "march 2020" becomes the first of the
// month, and "2020" the first of January. Two-digit years turn later than 20 here, so "15" is 2015
// and "21" is 1921.
TEST_F(DateTextTest, ParseFreeDateText) {
  auto date = [](int y, int m, int d) { return DateTime::Make(y, m, d, kNoTime, kNoTime, 0); };
  // An unknown word ends the reading without an error: of "15 foo 2020" only 15 remains, which
  // counts as a year and gives 1 January 2015. In the same way "January 4, 2025" stops at the
  // comma, and its 4 becomes the year 2004.
  const ParseCase cases[] = {
      {"15 march 2020", 0, date(2020, 3, 15)},
      {"  15 MARCH 2020", 0, date(2020, 3, 15)},
      {"Jan 14 2025", 0, date(2025, 1, 14)},
      {"Jan  4 2025", 0, date(2025, 1, 4)},
      {"January, 4 2025", 0, date(2025, 1, 4)},
      {"January 4, 2025", 0, date(2004, 1, 1)},  // the ',' ends the reading
      {"4 2025 jan", 0, date(2025, 1, 4)},
      {"15 марта 2020", 0, date(2020, 3, 15)},
      {"15 мар 2020", 0, date(2020, 3, 15)},
      {"march 2020", 0, date(2020, 3, 1)},
      {"3 2020", 0, date(2020, 3, 1)},
      {"2020", 0, date(2020, 1, 1)},
      {"15", 0, date(2015, 1, 1)},
      {"21", 0, date(1921, 1, 1)},
      {"2020-03-15", 0, date(2020, 3, 15)},
      {"15.03.2020", 0, date(2020, 3, 15)},
      {"03/15/2020", 0, date(2020, 3, 15)},
      {"15-03-2020", 13, kNone},  // year first unless the user's order is day first
      {"15 foo 2020", 0, date(2015, 1, 1)},
      {"march", 13, kNone},
      {"", 13, kNone},
      {"foo", 13, kNone},
      {"15 03 2020", 13, kNone},
      {"32.03.2020", 13, kNone},
      {"30.02.2020", 13, kNone},
      {"29 feb 2023", 13, kNone},
      {"2024-02-30", 13, kNone},
      {"15.13.2020", 13, kNone},
      {"1800", 13, kNone},
  };
  for (const ParseCase& c : cases) ExpectParses(&ParseFreeDateText, c);
}

// Text after the zone is refused by every parser, as text after a date is;
// the same texts without it still read where their form is known.
TEST_F(DateTextTest, NoParserAcceptsTextAfterTheZone) {
  using Parser = int (*)(const char*, DateTime*);
  // Every refused text goes through each of the four parsers, whether or not its form belongs to
  // that parser. The loop bound below has to match the length of this array.
  const Parser parsers[] = {&ParseIsoDateTime, &ParseDateTimeText, &ParseRfc822Date,
                            &ParseFreeDateText};
  const char* const refused[] = {
      "2024-03-15T10:30:45Zjunk",
      "2024-03-15T10:30:45+02:00junk",
      "2024-03-15T10:30:45Z ",
      "2024-03-15T10:30:45-0200 ",
      "2024-03-15T10:30Z:",
      "Fri, 15 Mar 2024 09:00:00 GMT junk",
      "Fri, 15 Mar 2024 09:00:00 GMT ",
      "Fri, 15 Mar 2024 09:00:00 +0300x",
      "Fri, 15 Mar 2024 09:00:00 +0300 x",
  };
  for (const char* text : refused) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "parser " << i << " '" << text << "'");
      // The year 1111 acts as a marker: a parser that refuses a text must not have stored a year
      // in the caller's value.
      DateTime out = DateTime::Make(1111, 1, 1, 1, 1, 1, 1);
      EXPECT_EQ(parsers[i](text, &out), 13);
      EXPECT_EQ(out.year, 1111);
    }
  }
  ExpectParses(&ParseIsoDateTime,
               {"2024-03-15T10:30:45+02:00", 0, DateTime::Make(2024, 3, 15, 10, 30, 45, 2)});
  ExpectParses(&ParseDateTimeText,
               {"2024-03-15T10:30:45Z", 0, DateTime::Make(2024, 3, 15, 10, 30, 45, 0)});
  ExpectParses(&ParseRfc822Date,
               {"Fri, 15 Mar 2024 09:00:00 GMT", 0, DateTime::Make(2024, 3, 15, 9, 0, 0, 0)});
  // The free parser accepts a full ISO text but keeps the date alone, so hour and minute are
  // kNoTime.
  ExpectParses(&ParseFreeDateText,
               {"2024-03-15T10:30:45-02:00", 0, DateTime::Make(2024, 3, 15, kNoTime, kNoTime, 0)});
}

// Full names are known in English and in the Russian form used within dates, but the abbreviation
// "sept" is not. MatchEnglishMonthName ignores case, while the second table does not hold "may".
// Months count from 1, so 12 is "Dec" and 13 gives an empty name.
TEST_F(DateTextTest, MonthNameTables) {
  int month = 0;
  EXPECT_EQ(ParseMonthName(BmStr::FromText("September"), &month), 0);
  EXPECT_EQ(month, 9);
  EXPECT_EQ(ParseMonthName(BmStr::FromText("сентября"), &month), 0);
  EXPECT_EQ(month, 9);
  EXPECT_EQ(ParseMonthName(BmStr::FromText("sept"), &month), 3);
  EXPECT_EQ(MatchEnglishMonthName("MAY", &month), 0);
  EXPECT_EQ(month, 5);
  EXPECT_EQ(MatchMonthNameTable2("may", &month), 3);
  EXPECT_STREQ(GetMonthShortName(12), "Dec");
  EXPECT_STREQ(GetMonthShortName(13), "");
}

}  // namespace
