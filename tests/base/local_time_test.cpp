/*
 * Checks the program's clock, its time zone setting and its date arithmetic. A configured zone
 * takes precedence over the system zone, which is read again at each call, so the tests switch it
 * with ScopedTimeZone. The configured zone is shared state, and the fixture clears it after each
 * test so that it cannot leak into the next. Failures come back as status numbers: 13 for a bad
 * setting, 14 for an invalid date and 3 for a result or input that cannot be used.
 */
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/scoped_time_zone.h"

namespace {

class LocalTimeTest : public testing::Test {
 protected:
  void TearDown() override { ClearConfiguredTimeZone(); }
};

TEST_F(LocalTimeTest, TimeZoneSetting) {
  struct Case {
    const char* value;
    int status;
    bool set;
    int hours;
  };
  // The accepted range is not symmetric: -15 is taken and 15 is refused. An empty value is no
  // error but leaves the zone unset, which differs from "0", a configured zone of 0.
  const Case cases[] = {{"-3", 0, true, -3},   {"+5", 0, true, 5},   {"0", 0, true, 0},
                        {"-15", 0, true, -15}, {"15", 13, false, 0}, {"3a", 13, false, 0},
                        {"+", 13, false, 0},   {"99", 13, false, 0}, {"", 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearConfiguredTimeZone();
    EXPECT_EQ(SetTimeZoneSetting(c.value), c.status);
    EXPECT_EQ(ConfiguredTimeZoneSet, c.set);
    if (c.set) { EXPECT_EQ(ConfiguredTimeZone, c.hours); }
  }
}

TEST_F(LocalTimeTest, ClockReportsUtcShiftedIntoTheConfiguredZone) {
  for (int zone : {0, -5, 9}) {
    SCOPED_TRACE(zone);
    SetConfiguredTimeZone(zone);
    const time_t before = time(nullptr);
    // Starts outside the valid range, so a value that was never written fails the check.
    int ms = -1;
    const DateTime now = GetCurDate(&ms);
    const time_t after = time(nullptr);
    EXPECT_EQ(now.Zone(), zone);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
    tm fields{};
    fields.tm_year = now.year - 1900;
    fields.tm_mon = now.month - 1;
    fields.tm_mday = now.day;
    fields.tm_hour = now.hour;
    fields.tm_min = now.minute;
    fields.tm_sec = now.second;
    // timegm reads the fields as UTC, so the zone has to be taken off: 12:00 in zone -5 becomes
    // 12:00 + 5 hours = 17:00 UTC. It also fills in tm_wday, which the weekday check below uses.
    const time_t as_utc = timegm(&fields) - zone * 3600;
    EXPECT_GE(as_utc, before);
    EXPECT_LE(as_utc, after);
    EXPECT_EQ(now.Weekday(), fields.tm_wday);
  }
}

TEST_F(LocalTimeTest, SystemZoneIsReadNowInWholeHours) {
  {
    ScopedTimeZone india("Asia/Kolkata");  // +5:30
    EXPECT_EQ(GetLocalTimeZoneHours(), 5);
    EXPECT_EQ(GetCurDate().Zone(), 5);
  }
  {
    // Half hours are cut towards zero, so -3:30 gives -3 and -2:30 gives -2. Both are accepted
    // because the season depends on the day the test runs; rounding down would turn -3:30 into -4.
    ScopedTimeZone newfoundland("America/St_Johns");  // -3:30 or -2:30
    EXPECT_LE(GetLocalTimeZoneHours(), -2);
    EXPECT_GE(GetLocalTimeZoneHours(), -3);
  }
  ScopedTimeZone utc("UTC");
  EXPECT_EQ(GetLocalTimeZoneHours(), 0);
  SetConfiguredTimeZone(-7);
  EXPECT_EQ(ResolveLocalZone(), -7);
}

TEST_F(LocalTimeTest, DateAddSeconds) {
  struct Case {
    const char* name;
    DateTime from;
    int32_t seconds;
    DateTime expected;
    int weekday;
  };
  // Weekdays count from Sunday as 0. Going back 730 days from 1971-01-01 would reach 1969, but the
  // result stops at 1970-01-01 and takes Berlin's zone 1 in place of the given 0. A date from 1969
  // may move back freely: 151 days before 1 June is 1 January. In the spring case 2:30 is kept
  // with zone 1, although Berlin clocks skip that hour.
  const Case cases[] = {
      {"a day keeps a date without time",
       DateTime::Make(2024, 2, 28, DateTime::kNoTime, DateTime::kNoTime, 0, 2), 86400,
       DateTime::Make(2024, 2, 29, DateTime::kNoTime, DateTime::kNoTime, 0, 2), 4},
      {"seconds within the day", DateTime::Make(2000, 1, 1, 0, 0, 0, 0), 86399,
       DateTime::Make(2000, 1, 1, 23, 59, 59, 0), 6},
      {"minute and second 255 read as 0",
       DateTime::Make(2000, 1, 1, 10, DateTime::kNoTime, DateTime::kNoTime, 1), 61,
       DateTime::Make(2000, 1, 1, 10, 1, 1, 1), 6},
      {"1960 keeps its zone", DateTime::Make(1960, 3, 1, 0, 30, 0, -4), -3600,
       DateTime::Make(1960, 2, 29, 23, 30, 0, -4), 1},
      {"2040", DateTime::Make(2040, 12, 31, 23, 0, 0, 5), 7200,
       DateTime::Make(2041, 1, 1, 1, 0, 0, 5), 2},
      {"before 1970 is a real date for older years", DateTime::Make(1969, 6, 1, 0, 0, 0, 0),
       -86400 * 151, DateTime::Make(1969, 1, 1, 0, 0, 0, 0), 3},
      {"the Unix era stops at its start", DateTime::Make(1971, 1, 1, 0, 0, 0, 0), -2 * 31536000,
       DateTime::Make(1970, 1, 1, 0, 0, 0, 1), 4},
      {"over the spring change", DateTime::Make(2024, 3, 31, 1, 30, 0, 1), 3600,
       DateTime::Make(2024, 3, 31, 2, 30, 0, 1), 0},
  };
  ScopedTimeZone berlin("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DateTime out;
    ASSERT_EQ(DateAddSeconds(c.from, c.seconds, &out), 0);
    EXPECT_TRUE(DateTime::EqualsExactly(out, c.expected));
    EXPECT_EQ(out.Zone(), c.expected.Zone());
    EXPECT_EQ(out.minute, c.expected.minute);
    EXPECT_EQ(out.Weekday(), c.weekday);
  }
  DateTime out;
  // Month and day 0 cannot be counted from, and the next call would pass the end of year 9999.
  EXPECT_EQ(DateAddSeconds(DateTime::Make(2024, 0, 0, 1, 0, 0, 0), 1, &out), 3);
  EXPECT_EQ(DateAddSeconds(DateTime::Make(9999, 12, 31, 23, 0, 0, 0), 3600, &out), 3);
}

TEST_F(LocalTimeTest, ValidateDate) {
  EXPECT_EQ(ValidateDate(DateTime::Make(2023, 2, 31)), 14);
  EXPECT_EQ(ValidateDate(DateTime::Make(2024, 2, 29, 23, 59, 59, 0)), 0);
  // A date with only a year is valid here, although DateAddSeconds refuses it.
  EXPECT_EQ(ValidateDate(DateTime::Make(2024, 0, 0)), 0);
  EXPECT_EQ(ValidateDate(DateTime::Make(10000, 1, 1)), 14);
  EXPECT_EQ(ValidateDate(DateTime::Make(1600, 12, 31)), 14);
  EXPECT_EQ(ValidateDate(DateTime::Make(2024, 1, 1, 24, 0, 0, 0)), 14);
}

TEST_F(LocalTimeTest, DateFromRawSeconds) {
  ScopedTimeZone berlin("Europe/Berlin");
  DateTime d;
  ASSERT_EQ(DateFromRawSeconds(1720000000, &d), 0);  // 2024-07-03 09:46:40 UTC
  // Berlin is two hours ahead in July: 09:46:40 UTC becomes 11:46:40. With -5 configured below,
  // the same instant reads 04:46:40.
  EXPECT_TRUE(DateTime::EqualsExactly(d, DateTime::Make(2024, 7, 3, 11, 46, 40, 2)));
  EXPECT_EQ(d.Weekday(), 3);
  SetConfiguredTimeZone(-5);
  ASSERT_EQ(DateFromRawSeconds(1720000000, &d), 0);
  EXPECT_TRUE(DateTime::EqualsExactly(d, DateTime::Make(2024, 7, 3, 4, 46, 40, -5)));
  EXPECT_EQ(DateFromRawSeconds(-1, &d), 3);
}

}  // namespace
