/*
 * Checks the packed date and time value: its byte layout, ordering, exact equality, zone
 * conversion and differences in seconds. A value carries its own zone in whole hours or a marker
 * for the local zone, and the marker is resolved through the configured zone. The fixture pins
 * that zone to +3, while the daylight saving test clears it and sets the machine's zone to Berlin.
 * Several operations treat missing times and differing zones differently, which the tables spell
 * out.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include "base/local_time.h"
#include "support/scoped_time_zone.h"

namespace {

constexpr int kNoTime = DateTime::kNoTime;
constexpr int kLocal = DateTime::kLocalZone;

// The local zone is pinned to +3 through the configured zone.
class DateTimeTest : public testing::Test {
 protected:
  void SetUp() override { SetConfiguredTimeZone(3); }
  // The configured zone is shared by the process and would otherwise carry over into later tests.
  void TearDown() override { ClearConfiguredTimeZone(); }
};

// Reduces a result to -1, 0 or 1, so the table checks the sign of a comparison and not its size.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST_F(DateTimeTest, LayoutIsTheStoredByteOrder) {
  DateTime d = DateTime::Make(2024, 3, 15, 10, 30, 5, -5);
  d.SetWeekday(5);
  // From the low end: 07E8 is the year 2024, then month 3, day 15, hour 10, minute 30, second 5
  // and the flags on top. 0x5D fits 5 hours in the high four bits, bit 3 set for the minus sign,
  // and weekday 5 in the low three bits.
  EXPECT_EQ(d.ToWord(), 0x5D'05'1E'0A'0F'03'07E8ull);
  EXPECT_EQ(d.Zone(), -5);
  EXPECT_EQ(d.Weekday(), 5);
  EXPECT_TRUE(DateTime::EqualsExactly(DateTime::FromWord(d.ToWord()), d));
  d.SetZone(14);
  // 0xE5 is 14 hours, a clear sign bit and weekday 5 again, so changing the zone must leave the
  // weekday alone.
  EXPECT_EQ(d.flags, 0xE5);
  d.SetZone(kLocal);
  EXPECT_EQ(d.Zone(), kLocal);
}

TEST_F(DateTimeTest, CompareTable) {
  struct Case {
    const char* name;
    DateTime a, b;
    int fields, compare;  // expected signs
  };
  // CompareDateTimeFields looks at the stored fields, CompareDateTimes at the moment they mean.
  // 10:00 at +2 and 09:00 at +1 are both 08:00 UTC, hence 1 and 0. In the last row 01:00 at +2 is
  // 23:00 UTC of the day before, earlier than 23:30, so the two signs are opposite.
  const Case cases[] = {
      {"empty years compare equal", DateTime::Make(1, 5, 5, 10, 0, 0, 0),
       DateTime::Make(1700, 1, 1, 3, 0, 0, 2), 0, 0},
      {"empty, only first without time", DateTime::Make(1, 5, 5),
       DateTime::Make(1700, 1, 1, 3, 0, 0, 2), 0, -1},
      {"empty date sorts first", DateTime::Make(1700, 1, 1), DateTime::Make(2000, 1, 1), -1, -1},
      {"no time before midnight", DateTime::Make(2020, 1, 1),
       DateTime::Make(2020, 1, 1, 0, 0, 0, 3), -1, -1},
      {"midnight after no time", DateTime::Make(2020, 1, 1, 0, 0, 0, 3), DateTime::Make(2020, 1, 1),
       1, 1},
      {"10:00 +2 equals 09:00 +1", DateTime::Make(2020, 1, 1, 10, 0, 0, 2),
       DateTime::Make(2020, 1, 1, 9, 0, 0, 1), 1, 0},
      {"marker zone is the local +3", DateTime::Make(2020, 1, 1, 12, 0, 0, kLocal),
       DateTime::Make(2020, 1, 1, 9, 0, 0, 0), 1, 0},
      {"second 255 counts below 0", DateTime::Make(2020, 1, 1, 9, 0, kNoTime, 0),
       DateTime::Make(2020, 1, 1, 9, 0, 0, 0), -1, -1},
      {"dates without time on the date alone", DateTime::Make(2020, 1, 2, kNoTime, 7, 7, 1),
       DateTime::Make(2020, 1, 2, kNoTime, 0, 0, -4), 0, 0},
      {"later day across zones", DateTime::Make(2020, 1, 2, 1, 0, 0, 2),
       DateTime::Make(2020, 1, 1, 23, 30, 0, 0), 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sign(CompareDateTimeFields(c.a, c.b)), c.fields);
    EXPECT_EQ(Sign(CompareDateTimes(c.a, c.b)), c.compare);
  }
}

TEST_F(DateTimeTest, EqualsExactlyMakesNoZoneShift) {
  const DateTime ten_at_2 = DateTime::Make(2020, 1, 1, 10, 0, 0, 2);
  const DateTime nine_at_1 = DateTime::Make(2020, 1, 1, 9, 0, 0, 1);
  EXPECT_FALSE(DateTime::EqualsExactly(ten_at_2, nine_at_1));
  EXPECT_EQ(DateTime::DiffSeconds(ten_at_2, nine_at_1), 0);
  // A missing second equals second 0 here, although the comparison table above ranks it below 0.
  // The two functions therefore disagree about such a pair.
  EXPECT_TRUE(DateTime::EqualsExactly(DateTime::Make(2020, 1, 1, 12, 30, kNoTime, 1),
                                      DateTime::Make(2020, 1, 1, 12, 30, 0, 1)));
  EXPECT_FALSE(DateTime::EqualsExactly(DateTime::Make(2020, 1, 1, 12, 30, 0, 1),
                                       DateTime::Make(2020, 1, 1, 12, 30, 0, 0)));
  // Without an hour the date alone decides; minute, second and zone are ignored.
  EXPECT_TRUE(DateTime::EqualsExactly(DateTime::Make(2020, 1, 1, kNoTime, 1, 2, 5),
                                      DateTime::Make(2020, 1, 1, kNoTime, 9, 9, -3)));
}

TEST_F(DateTimeTest, ConvertDateToZone) {
  const DateTime no_time = DateTime::Make(2020, 1, 1, kNoTime, kNoTime, 0, 2);
  EXPECT_TRUE(DateTime::EqualsExactly(ConvertDateToZone(no_time, 0), no_time));
  // Needs its own check, because EqualsExactly ignores the zone of values without time. Such a
  // value is returned unshifted and keeps zone 2 although 0 was asked for.
  EXPECT_EQ(ConvertDateToZone(no_time, 0).Zone(), 2);

  // 01:30 at +2 is 23:30 UTC of the previous day, so the shift has to carry through day, month and
  // year and set the weekday anew.
  const DateTime utc = ConvertDateToZone(DateTime::Make(2024, 1, 1, 1, 30, 0, 2), 0);
  EXPECT_TRUE(DateTime::EqualsExactly(utc, DateTime::Make(2023, 12, 31, 23, 30, 0, 0)));
  EXPECT_EQ(utc.Weekday(), 0);  // a Sunday

  const DateTime local = ConvertDateToZone(DateTime::Make(2024, 1, 1, 0, 0, 0, 0), kLocal);
  // The result holds the resolved offset 3 and not the local marker that was passed in.
  EXPECT_EQ(local.Zone(), 3);
  EXPECT_EQ(local.hour, 3);
}

TEST_F(DateTimeTest, FormatZoneOffset) {
  for (auto [hours, text] :
       {std::pair{3, "+03:00"}, {-5, "-05:00"}, {0, "+00:00"}, {-12, "-12:00"}, {14, "+14:00"}}) {
    EXPECT_STREQ(FormatZoneOffset(hours).Text(), text);
  }
}

// Values carry the offset in force at their moment; the difference must be
// the real elapsed time, whatever the machine's zone does in between.
TEST(DateTimeDiffTest, ExactAcrossDaylightSavingChanges) {
  ScopedTimeZone berlin("Europe/Berlin");
  // Clears any pinned offset, so that the local zone is Berlin with its two changes a year.
  ClearConfiguredTimeZone();
  struct Case {
    const char* name;
    DateTime a, b;
    // Expected value of a minus b, so it is negative when a is the earlier moment.
    int32_t seconds;
  };
  // Each value is shifted by its own offset. In spring 03:30 at +2 is 01:30 UTC and 01:30 at +1 is
  // 00:30 UTC, one hour apart although the clocks show two. Midnight to midnight over the autumn
  // change is 25 hours, or 90000 seconds. Values without time differ by whole days, whatever their
  // zones.
  const Case cases[] = {
      {"spring: 01:30 CET to 03:30 CEST", DateTime::Make(2024, 3, 31, 3, 30, 0, 2),
       DateTime::Make(2024, 3, 31, 1, 30, 0, 1), 3600},
      {"autumn: 02:30 CEST to 02:30 CET", DateTime::Make(2024, 10, 27, 2, 30, 0, 1),
       DateTime::Make(2024, 10, 27, 2, 30, 0, 2), 3600},
      {"a day in one zone is 86400", DateTime::Make(2024, 4, 1, 0, 0, 0, 1),
       DateTime::Make(2024, 3, 31, 0, 0, 0, 1), 86400},
      {"a day over the autumn change", DateTime::Make(2024, 10, 28, 0, 0, 0, 1),
       DateTime::Make(2024, 10, 27, 0, 0, 0, 2), 90000},
      {"negative and long", DateTime::Make(2000, 1, 1, 0, 0, 0, 0),
       DateTime::Make(2024, 7, 1, 12, 0, 0, 2), -773143200},
      {"without time not shifted", DateTime::Make(2024, 3, 31, kNoTime, kNoTime, 0, 5),
       DateTime::Make(2024, 3, 30, kNoTime, kNoTime, 0, 0), 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateTime::DiffSeconds(c.a, c.b), c.seconds);
  }
}

}  // namespace
