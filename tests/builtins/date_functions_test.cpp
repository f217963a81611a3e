// Date texts, parsing, parts, arithmetic and zones through the real engine;
// `date` under TZ is the oracle of raw seconds and mail dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/char_tables.h"
#include "base/local_time.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"

namespace {

// TZ for the process and for the `date` peer, restored afterwards.
class ScopedTz {
 public:
  // The environment belongs to the whole process, and a child process inherits it. An unset TZ is
  // not the same as an empty one, so had_ records which it was.
  explicit ScopedTz(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied, because the pointer from getenv may no longer be valid after setenv changes the
    // variable.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new zone. The destructor does the same after restoring the
    // old value.
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Command output ends in a newline, which would spoil a comparison or a number put into a script.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// TZ is set for this one command and does not touch the test process. The arguments go to the
// shell as they are, so the caller has to quote dates that contain spaces.
std::string DateOracle(const std::string& zone, const std::string& arguments) {
  return Trimmed(RunCommand("TZ=" + zone + " date " + arguments));
}

// Each case is a script whose returned text is compared with a fixed text or with what the date
// command prints. The results depend on two settings outside the fixture, the character tables and
// the configured zone, and in some tests on TZ as well. The settings are reset both before and
// after a test, so each one states the mode or zone it needs.
class DateFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    // false selects the national texts, which the tests expect by default; the test of long dates
    // switches to English itself.
    SelectCharacterTables(false);
    ClearConfiguredTimeZone();
  }
  void TearDown() override {
    SelectCharacterTables(false);
    ClearConfiguredTimeZone();
  }
  // A text starting with "!!" is compared as a prefix, because more may follow the message. Other
  // texts must match whole.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

TEST_F(DateFunctionsTest, DisplayTextsOfTheNationalMode) {
  // Gives dates built without a zone a known offset, so the XML texts end in +03:00 on any
  // machine.
  SetConfiguredTimeZone(3);
  const std::string d = "Date(2024, 3, 5, 14, 7, 9)";
  const std::string day = "Date(2024, 3, 5)";
  // A date without a time is kept apart from midnight: it prints as a day, and the time 00:00
  // appears only when asked for. The flags come as two booleans, time and seconds, or as an object
  // whose members must be real booleans, so 'true' and 1 are refused. null and '' print as nothing
  // in the display functions, while StrMimeDate refuses null. Date(2024, 2, 30) can be built, and
  // IsValidDate is what rejects it; February 29 passes in 2024 and not in 2023.
  ExpectCases({
      {"return StrDate(" + d + ")", "=> 05.03.2024 14:07:09\n"},
      {"return StrDate(" + d + ", true, false)", "=> 05.03.2024 14:07\n"},
      {"return StrDate(" + d + ", false, true)", "=> 05.03.2024\n"},
      {"return StrDate(" + d + ", {ShowSeconds: false})", "=> 05.03.2024 14:07\n"},
      {"return StrDate(" + day + ")", "=> 05.03.2024\n"},
      {"return StrDate(" + day + ", true)", "=> 05.03.2024 00:00\n"},
      {"return StrDate(" + day + ", {ShowTime: true, ShowSeconds: true})",
       "=> 05.03.2024 00:00:00\n"},
      {"return StrShortDate(" + day + ")", "=> 05.03.24\n"},
      {"return StrShortDate(Date(1999, 12, 31))", "=> 31.12.99\n"},
      {"return StrShortDate(Date(1905, 1, 2))", "=> 02.01.05\n"},
      {"return StrShortDate(" + d + ", true, false)", "=> 05.03.24 14:07\n"},
      {"return StrTime(" + d + ")", "=> 14:07\n"},
      {"return '[' + StrTime(" + day + ") + ']'", "=> []\n"},
      {"return StrXmlDate(" + day + ")", "=> 2024-03-05\n"},
      {"return StrXmlDate(" + day + ", {ShowTime: true})", "=> 2024-03-05T00:00:00+03:00\n"},
      {"return StrXmlDate(DateNewTimeZone(" + d + ", -5))", "=> 2024-03-05T14:07:09-05:00\n"},
      {"return StrXmlDate(" + d + ", {ShowTimeZone: false})", "=> 2024-03-05T14:07:09\n"},
      {"return '[' + StrDate(null) + StrDate('') + StrXmlDate(null) + StrShortDate('') + "
       "StrLongDate(null) + StrTime(null) + ']'",
       "=> []\n"},
      {"return StrDate(undefined)", "!! status 8\nValue is not a date"},
      {"return StrDate(5)", "!! status 8\nValue is not a date"},
      {"return StrXmlDate('abc')", "!! status 3\n"},
      {"return StrShortDate(true)", "!! status 3\n"},
      {"return StrTime(7)", "!! status 3\n"},
      {"return StrDate(" + d + ", {ShowTime: 'true'})", "!! status 8\nValue is not boolean"},
      {"return StrXmlDate(" + d + ", {ShowTimeZone: 1})", "!! status 8\nValue is not boolean"},
      {"return StrDate()", "!! status 16\n"},
      {"return StrMimeDate(null)", "!! status 8\nValue is not a date"},
      {"return IsValidDate(Date(2024, 2, 30)) + ' ' + IsValidDate(Date(2024, 2, 29)) + ' ' +"
       " IsValidDate(Date(2023, 2, 29))",
       "=> false true false\n"},
  });
}

TEST_F(DateFunctionsTest, LongTextsInBothLanguages) {
  // National: the day, the month's name in the genitive and the year with
  // its abbreviation; the flags drop the suffix and the year.
  ExpectCases({
      {"return StrLongDate(Date(2024, 3, 5))",
       "=> 5 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0 2024 \xD0\xB3.\n"},
      {"return StrLongDate(Date(2024, 3, 5), false)",
       "=> 5 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0 2024\n"},
      {"return StrLongDate(Date(2024, 3, 5), true, false)",
       "=> 5 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0\n"},
  });
  // Switches to the English texts for the rest of the test; TearDown selects the national ones
  // again.
  SelectCharacterTables(true);
  // Dropping the year in English also changes the form: the weekday goes, the month is shortened
  // and the day gets two digits, so March 5 becomes "Mar 05".
  ExpectCases({
      {"return StrLongDate(Date(2024, 3, 5))", "=> Tuesday, March 5, 2024\n"},
      {"return StrLongDate(Date(2024, 3, 5), true, false)", "=> Mar 05\n"},
  });
}

TEST_F(DateFunctionsTest, ParsingFreeTextsAndMailDates) {
  // Missing parts are filled with the first: 'march 2024' is March 1 and '2024' is January 1. A
  // text without a time leaves the hour undefined instead of 0. In mail dates the zone is kept in
  // whole hours, so +0530 becomes +05:00, and the year 95 is read as 1995. The weekday must be
  // present and a zone name such as EST is refused. An empty text gives null from both parsers,
  // while unreadable text fails with status 13.
  ExpectCases({
      {"return StrDate(ParseDate('05.03.2024'))", "=> 05.03.2024\n"},
      {"return StrDate(ParseDate('2024-03-05'))", "=> 05.03.2024\n"},
      {"return StrDate(ParseDate('march 2024'))", "=> 01.03.2024\n"},
      {"return StrDate(ParseDate('2024'))", "=> 01.01.2024\n"},
      {"return StrDate(ParseDate('5 March 2024'))", "=> 05.03.2024\n"},
      {"return StrDate(ParseDate('5 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0 2024'))",
       "=> 05.03.2024\n"},
      {"return StrDate(ParseDate('5 foo 2024'))", "=> 01.01.2005\n"},
      {"return Hour(ParseDate('05.03.2024'))", ""},  // no time: undefined
      {"return ParseDate('') === null", "=> true\n"},
      {"return ParseDate('05 03 2024')", "!! status 13\n"},
      {"return ParseDate('32.01.2024')", "!! status 13\n"},
      {"return ParseDate('on 5 March')", "!! status 13\n"},
      {"return ParseDate()", "!! status 16\n"},
      {"return StrXmlDate(ParseMimeDate('Tue, 05 Mar 2024 14:07:09 +0300'))",
       "=> 2024-03-05T14:07:09+03:00\n"},
      {"return StrXmlDate(ParseMimeDate('Tue, 05 Mar 2024 14:07:09 +0530'))",
       "=> 2024-03-05T14:07:09+05:00\n"},
      {"return StrXmlDate(ParseMimeDate('Tue, 05 Mar 2024 14:07:09 GMT'))",
       "=> 2024-03-05T14:07:09+00:00\n"},
      {"return Year(ParseMimeDate('Sun, 05 Mar 95 14:07:09 GMT'))", "=> 1995\n"},
      {"return ParseMimeDate('') === null", "=> true\n"},
      {"return ParseMimeDate('Tue, 05 Mar 2024 14:07:09 EST')", "!! status 13\n"},
      {"return ParseMimeDate('05 Mar 2024 14:07:09 +0300')", "!! status 13\n"},
  });
}

TEST_F(DateFunctionsTest, MailDatesAgreeWithTheDatePeer) {
  struct Row {
    const char* date;  // year, month, day, hour, minute, second
    const char* peer;  // the same for `date -d`
    // Hours east of UTC, so a negative value lies to the west.
    int zone;
  };
  // The rows take zones on both sides of UTC and UTC itself, the last second of a year, and a date
  // past January 19, 2038, where signed 32-bit seconds run out.
  const Row rows[] = {
      {"2024, 3, 5, 14, 7, 9", "2024-03-05 14:07:09", 3},
      {"1999, 12, 31, 23, 59, 59", "1999-12-31 23:59:59", -5},
      {"2024, 7, 1, 0, 0, 0", "2024-07-01 00:00:00", 0},
      {"2038, 2, 1, 8, 30, 0", "2038-02-01 08:30:00", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    // Etc zones name their offset with the opposite sign.
    const std::string etc =
        "Etc/GMT" + std::string(row.zone > 0 ? "-" : "+") + std::to_string(std::abs(row.zone));
    // The time is read as local to the chosen zone. For 3 the name becomes Etc/GMT-3, and date -R
    // then prints the offset +0300.
    const std::string expected = DateOracle(etc, "-R -d '" + std::string(row.peer) + "'");
    // DateNewTimeZone changes the zone and leaves the clock as it is, so the hour in both texts is
    // the one from the row.
    EXPECT_EQ(harness_.Run("return StrMimeDate(DateNewTimeZone(Date(" + std::string(row.date) +
                           "), " + std::to_string(row.zone) + "))"),
              "=> " + expected + "\n");
  }
  {
    // SetUp cleared the configured zone, so the date takes its offset from the machine's zone. The
    // inner block ends this zone before the test does.
    ScopedTz tz("Europe/Moscow");
    EXPECT_EQ(harness_.Run("return StrMimeDate(Date(2024, 3, 5, 14, 7, 9))"),
              "=> " + DateOracle("Europe/Moscow", "-R -d '2024-03-05 14:07:09'") + "\n");
  }
}

TEST_F(DateFunctionsTest, RawSecondsFollowTheMachineZoneAcrossDaylightSaving) {
  // 2024-03-10 and 2024-11-03 are New York's changes; Moscow has none.
  const char* zones[] = {"UTC", "Europe/Moscow", "America/New_York"};
  // New York has a date before and after each change. 00:30 is used in November because the hour
  // from 01:00 to 02:00 occurs twice that night and would be ambiguous. 1965 lies before the epoch
  // and gives negative seconds.
  const std::pair<const char*, const char*> dates[] = {
      {"2024, 3, 10, 1, 30, 0", "2024-03-10 01:30:00"},
      {"2024, 3, 10, 12, 0, 0", "2024-03-10 12:00:00"},
      {"2024, 11, 3, 0, 30, 0", "2024-11-03 00:30:00"},
      {"2024, 11, 3, 12, 0, 0", "2024-11-03 12:00:00"},
      {"1965, 6, 1, 0, 0, 0", "1965-06-01 00:00:00"},
  };
  for (const char* zone : zones) {
    // Sets the zone for the engine in this process; the oracle commands get the same zone by name.
    ScopedTz tz(zone);
    for (const auto& [script_date, peer_date] : dates) {
      SCOPED_TRACE(std::string(zone) + " " + peer_date);
      const std::string seconds = DateOracle(zone, "+%s -d '" + std::string(peer_date) + "'");
      EXPECT_EQ(harness_.Run("return DateToRawSeconds(Date(" + std::string(script_date) + "))"),
                "=> " + seconds + "\n");
      // RawSecondsToDate refuses negative numbers with status 3, so dates before 1970 are checked
      // in one direction.
      if (seconds[0] == '-') continue;
      // Converts the oracle's own number back, so an error made the same way in both directions
      // would still show.
      EXPECT_EQ(harness_.Run("return StrDate(RawSecondsToDate(" + seconds + "))"),
                "=> " + DateOracle(zone, "-d @" + seconds + " '+%d.%m.%Y %H:%M:%S'") + "\n");
    }
    const std::string offset = DateOracle(zone, "+%z");  // the offset in force now
    // %z prints a sign and four digits. For "-0500" the two digits after the sign are "05", stoi
    // reads them as decimal 5, and the sign makes it -5.
    const int hours = (offset[0] == '-' ? -1 : 1) * std::stoi(offset.substr(1, 2));
    EXPECT_EQ(harness_.Run("return GetLocalTimeZone() == " + std::to_string(hours)), "=> true\n");
  }
}

TEST_F(DateFunctionsTest, PartsDifferencesOffsetsAndZones) {
  // Moscow keeps +3 all year, so the machine's zone does not depend on the
  // day the test runs; the configured zone differs from it on purpose.
  ScopedTz tz("Europe/Moscow");
  // Results ending in +05:00 come from this setting and those ending in +03:00 from the machine's
  // zone, which shows which of the two a function uses.
  SetConfiguredTimeZone(5);
  const std::string d = "Date(2024, 3, 5, 14, 7, 9)";
  // Zone 15 reads back as null, 16 and -16 are refused, and 4.9 is cut to 4. DateDiff is the first
  // date minus the second with zones applied: 10:00 at +3 is 07:00 UTC, three hours before 10:00
  // UTC, so -10800. DateToTimeZoneDate moves the clock, turning 10:00 at +3 into 07:00 at 0.
  // UtcDateToLocalDate goes to the machine's zone, 12:00 to 15:00, but leaves a date without a
  // time unshifted. DateNewTime without time arguments removes the time, and an hour needs its
  // minute.
  ExpectCases({
      {"var d = " + d +
           "; return Year(d) + ' ' + Month(d) + ' ' + Day(d) + ' ' + Hour(d) + ' ' +"
           " Minute(d) + ' ' + Second(d)",
       "=> 2024 3 5 14 7 9\n"},
      {"return WeekDay(Date(2024, 1, 1)) + ' ' + WeekDay(ParseDate('2024-01-01'))", "=> 1 1\n"},
      {"return WeekDay(Date(2024, 2, 30))", "!! status 3\n"},
      {"return TimeZone(DateNewTimeZone(" + d + ", 15)) === null", "=> true\n"},
      {"return TimeZone(" + d + ")", "=> 5\n"},  // the constructor's concrete zone
      {"return TimeZone(DateNewTimeZone(" + d + ", -3))", "=> -3\n"},
      {"return TimeZone(DateNewTimeZone(" + d + ", 4.9))", "=> 4\n"},
      {"return DateNewTimeZone(" + d + ", 16)", "!! status 3\n"},
      {"return DateNewTimeZone(" + d + ")", "!! status 16\n"},
      {"return Year('x')", "!! status 8\nValue is not a date"},
      {"return DateDiff(Date(2024, 1, 2), Date(2024, 1, 1))", "=> 86400\n"},
      {"return DateDiff(Date(2024, 1, 1), Date(2024, 1, 2))", "=> -86400\n"},
      {"return DateDiff(DateNewTimeZone(Date(2024, 1, 1, 10, 0, 0), 3),"
       " DateNewTimeZone(Date(2024, 1, 1, 10, 0, 0), 0))",
       "=> -10800\n"},
      {"return RawSecondsToDate(-1)", "!! status 3\n"},
      {"return StrXmlDate(DateToTimeZoneDate(DateNewTimeZone(Date(2024, 3, 5, 10, 0, 0), 3), 0))",
       "=> 2024-03-05T07:00:00+00:00\n"},
      {"return DateToTimeZoneDate(" + d + ", 'abc')", "!! status 8\nInvalid argument #2"},
      {"return DateToTimeZoneDate('x', 0)", "!! status 8\nInvalid argument #1"},
      {"return DateToTimeZoneDate(" + d + ", -16)", "!! status 3\n"},
      {"return StrDate(DateNewTime(" + d + "))", "=> 05.03.2024\n"},
      {"return StrXmlDate(DateNewTime(Date(2024, 3, 5), 9, 30))", "=> 2024-03-05T09:30:00+05:00\n"},
      {"return StrXmlDate(DateNewTime(DateNewTimeZone(" + d + ", 5), 9, 30, 15))",
       "=> 2024-03-05T09:30:15+05:00\n"},
      {"return DateNewTime(" + d + ", 24, 0)", "!! status 3\n"},
      {"return DateNewTime(" + d + ", -1, 0)", "!! status 3\n"},
      {"return DateNewTime(" + d + ", 1, 0, 60)", "!! status 3\n"},
      {"return DateNewTime(" + d + ", 1)", "!! status 16\n"},
      {"return DateNewTime(null, 1, 2) === null", "=> true\n"},
      {"return DateNewTime(5)", "!! status 3\n"},
      {"return StrXmlDate(UtcDateToLocalDate(Date(2024, 1, 5, 12, 0, 0)))",
       "=> 2024-01-05T15:00:00+03:00\n"},
      {"return StrXmlDate(DateToLocalDate(DateNewTimeZone(Date(2024, 1, 5, 12, 0, 0), 0)))",
       "=> 2024-01-05T15:00:00+03:00\n"},
      {"return StrDate(UtcToLocalDate(Date(2024, 1, 5, 12, 0, 0)))", "=> 05.01.2024 15:00:00\n"},
      {"return StrXmlDate(UtcDateToLocalDate(Date(2024, 1, 5)), {ShowTime: true})",
       "=> 2024-01-05T00:00:00+00:00\n"},
  });
}

TEST_F(DateFunctionsTest, WholeDaysKeepTheClockAcrossDaylightSaving) {
  ScopedTz tz("America/New_York");  // clocks go forward on 2024-03-10
  // An offset of whole days moves the calendar date. Noon on March 9 plus 86400 seconds stays at
  // noon on March 10, although 24 elapsed hours would end at 13:00 because the clocks moved. Going
  // back two days from March 11 crosses the change in the other direction and keeps noon too. 7200
  // is not a whole day and is added as time: 23:00 becomes 01:00, still ahead of the change at
  // 02:00.
  ExpectCases({
      {"return StrDate(DateOffset(Date(2024, 3, 9), 86400))", "=> 10.03.2024\n"},
      {"return StrDate(DateOffset(Date(2024, 3, 9, 12, 0, 0), 86400))", "=> 10.03.2024 12:00:00\n"},
      {"return StrDate(DateOffset(Date(2024, 3, 11, 12, 0, 0), -2 * 86400))",
       "=> 09.03.2024 12:00:00\n"},
      {"return StrDate(DateOffset(Date(2024, 3, 9, 23, 0, 0), 7200))", "=> 10.03.2024 01:00:00\n"},
      {"return DateOffset(Date(2024, 3, 9), 'x')", "!! status 8\nValue is not integer"},
  });
}

}  // namespace
