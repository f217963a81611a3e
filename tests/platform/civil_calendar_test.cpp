/*
 * Checks the conversion between calendar fields and seconds, and the local time built on it. Each
 * date is converted to seconds, compared with the C library's result and converted back. Further
 * tests cover days and months outside their range, and the offset from UTC in a zone with summer
 * time.
 */
#include "platform/civil_calendar.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/system_clock.h"
#include "support/scoped_time_zone.h"

namespace {

// timegm and gmtime_r are the oracle for the field arithmetic.
TEST(CivilCalendarTest, AgreesWithTimegmFromYear1To9999) {
  // 100, 1900 and 2100 divide by 100 but are not leap years, while 1600 and 2000 are; 1969 and
  // 1970 lie on either side of zero seconds.
  for (int64_t year :
       {1, 4, 100, 1600, 1601, 1899, 1900, 1969, 1970, 2000, 2024, 2038, 2100, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 28, platform::DaysInMonth(year, month)}) {
        SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day);
        tm t{};
        t.tm_year = static_cast<int>(year - 1900);
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 13;
        t.tm_min = 7;
        t.tm_sec = 9;
        // timegm also fills in tm_wday, which the weekday check below relies on.
        const int64_t expected = timegm(&t);
        const int64_t seconds = platform::SecondsFromCivil(year, month, day, 13, 7, 9);
        ASSERT_EQ(seconds, expected);
        const platform::CivilTime back = platform::CivilFromSeconds(seconds);
        EXPECT_EQ(back.year, year);
        EXPECT_EQ(back.month, month);
        EXPECT_EQ(back.day, day);
        EXPECT_EQ(back.hour, 13);
        EXPECT_EQ(back.minute, 7);
        EXPECT_EQ(back.second, 9);
        EXPECT_EQ(back.weekday, t.tm_wday);
      }
    }
  }
}

TEST(CivilCalendarTest, OutOfRangeDaysAndMonthsCarryOverLikeMktime) {
  // February 2023 has 28 days, so day 31 is three days past its end, March 3. In 2024 it has 29,
  // which gives March 2.
  EXPECT_EQ(platform::DaysFromCivil(2023, 2, 31), platform::DaysFromCivil(2023, 3, 3));
  EXPECT_EQ(platform::DaysFromCivil(2024, 2, 31), platform::DaysFromCivil(2024, 3, 2));
  EXPECT_EQ(platform::DaysFromCivil(2024, 13, 1), platform::DaysFromCivil(2025, 1, 1));
  // Month 0 of 2024 is December 2023, and day 0 is the day before its first, November 30.
  EXPECT_EQ(platform::DaysFromCivil(2024, 0, 0), platform::DaysFromCivil(2023, 11, 30));
  EXPECT_EQ(platform::DaysInMonth(1900, 2), 28);
  EXPECT_EQ(platform::DaysInMonth(2000, 2), 29);
  // Unlike DaysFromCivil, DaysInMonth does not carry a month over: 13 gives 0.
  EXPECT_EQ(platform::DaysInMonth(2024, 13), 0);
}

TEST(SystemClockTest, LocalOffsetFollowsDaylightSavingOfTheMoment) {
  // The zone has to be in place before the first local time is asked for, and it holds until the
  // end of the test.
  ScopedTimeZone berlin("Europe/Berlin");
  int64_t offset = 0;
  ASSERT_TRUE(
      platform::LocalUtcOffsetAt(platform::SecondsFromCivil(2024, 1, 15, 12, 0, 0), &offset));
  EXPECT_EQ(offset, 3600);
  ASSERT_TRUE(
      platform::LocalUtcOffsetAt(platform::SecondsFromCivil(2024, 7, 15, 12, 0, 0), &offset));
  EXPECT_EQ(offset, 7200);
  platform::CivilTime local;
  ASSERT_TRUE(platform::LocalCivilTime(platform::SecondsFromCivil(2024, 3, 31, 1, 0, 0), &local));
  EXPECT_EQ(local.hour, 3);  // 01:00 UTC is 03:00 summer time
  EXPECT_EQ(local.weekday, 0);
}

}  // namespace
