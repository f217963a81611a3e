/*
 * Answers script calls that read one field of a date, give it a new time or zone, move it by
 * seconds, or convert it between zones and raw seconds. A built-in that takes arguments checks
 * their count, reads them into locals and returns the first non-zero status, so result is written
 * after the reads have succeeded. The single-field readers share AnswerPart, which does those
 * checks and passes the date to a small lambda. Unset time fields hold DateTime::kNoTime, which
 * AnswerField turns into undefined. Nothing is kept between calls here.
 */
#include "builtins/date_part_functions.h"

#include <cmath>
#include <ctime>

#include "base/date_time.h"
#include "base/local_time.h"
#include "base/thread_error.h"
#include "platform/civil_calendar.h"

namespace {

// Whole hours on either side of UTC. ZoneInRange and DateToTimeZoneDateFunction both use it, so
// the same whole-hour zones, -15 to 15, are accepted by both built-ins.
constexpr int kMaxZone = 15;

int TakeDate(JsArgList* args, uint32_t index, DateTime* date) {
  return (*args)[index]->ToDate(date);
}

int AnswerDate(BmVariant* result, const DateTime& date) {
  result->SetDate(date);
  return 0;
}

// A time field, undefined when it is not set.
void AnswerField(BmVariant* result, uint8_t field) {
  if (field == DateTime::kNoTime) {
    result->SetUndefined();
  } else {
    result->SetInteger(field);
  }
}

// One field of the first argument.
template <typename Answer>
int AnswerPart(JsArgList* args, BmVariant* result, Answer answer) {
  // The count has to be checked before TakeDate, which indexes args without looking at it. Status
  // 16 is the answer to a wrong argument count throughout these built-ins.
  if (args->count == 0) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date)) return status;
  return answer(date, result);
}

// For std::tm, which has no mark for an unset field: a date without a time counts as midnight.
int FieldOrZero(uint8_t field) { return field == DateTime::kNoTime ? 0 : field; }

// Hours and minutes checked as unsigned numbers, so a negative one fails
// like one that is too large.
int ReadClockField(JsArgList* args, uint32_t index, uint64_t limit, uint8_t* field) {
  int64_t value = 0;
  if (int status = (*args)[index]->ToInt64(&value)) return status;
  // With limit 23, 23 passes and 24 gives 3, while -1 becomes 18446744073709551615 and fails the
  // same comparison. The limits used here are 23 and 59, so the narrowing to uint8_t loses
  // nothing.
  if (static_cast<uint64_t>(value) > limit) return 3;
  *field = static_cast<uint8_t>(value);
  return 0;
}

// Gives a status and not a bool, so callers can return it directly: 15 and -15 give 0, 16 gives 3.
int ZoneInRange(int64_t zone) { return zone >= -kMaxZone && zone <= kMaxZone ? 0 : 3; }

}  // namespace

TARVO_BUILTIN(DateNewTimeFunction) {
  (void)atom, (void)env, (void)position;
  // One argument strips the time and three or four set it. Two would be an hour without a minute,
  // so that count is refused like an empty call.
  if (args->count == 0 || args->count == 2) return 16;
  DateTime date;
  bool is_null = false;
  if (int status = (*args)[0]->GetPrimitive().ToDateOrNull(&date, &is_null)) return status;
  // Null is answered before the clock arguments are read, so null with an hour of 99 still gives
  // null and not status 3.
  if (is_null) {
    result->SetNull();
    return 0;
  }
  if (args->count == 1) {
    date.hour = DateTime::kNoTime;
    date.minute = DateTime::kNoTime;
    date.second = 0;
    return AnswerDate(result, date);
  }
  // Changes go into a copy because the HasTime test at the end asks about the date as it was
  // passed in, before the new hour and minute are stored.
  DateTime moved = date;
  if (int status = ReadClockField(args, 1, 23, &moved.hour)) return status;
  if (int status = ReadClockField(args, 2, 59, &moved.minute)) return status;
  // The old seconds are dropped even when no new ones are given: 10:20:45 with arguments 8 and 30
  // becomes 08:30:00.
  moved.second = 0;
  if (args->count > 3) {
    if (int status = ReadClockField(args, 3, 59, &moved.second)) return status;
  }
  // A date that already had a time keeps its zone and only its clock changes. One without a time
  // gets the local zone, since the new hour and minute are taken as local clock time.
  if (!date.HasTime()) moved.SetZone(ResolveLocalZone());
  return AnswerDate(result, moved);
}

TARVO_BUILTIN(DateNewTimeZoneFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date)) return status;
  int64_t zone = 0;
  if (int status = (*args)[1]->GetInt64(&zone)) return status;
  // Checked while still 64 bits wide, so a huge number cannot wrap into the accepted range when it
  // is narrowed to int below.
  if (int status = ZoneInRange(zone)) return status;
  date.SetZone(static_cast<int>(zone));
  return AnswerDate(result, date);
}

TARVO_BUILTIN(YearFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    out->SetInteger(date.year);
    return 0;
  });
}

TARVO_BUILTIN(MonthFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    // Month 0 means the date has no month. It is mapped to kNoTime so that AnswerField gives
    // undefined for it; year and day have no such case and are answered as they stand.
    AnswerField(out, date.month == 0 ? DateTime::kNoTime : date.month);
    return 0;
  });
}

TARVO_BUILTIN(DayFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    out->SetInteger(date.day);
    return 0;
  });
}

TARVO_BUILTIN(WeekDayFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    // A weekday stored in the date wins; the calendar is asked only when there is none.
    if (date.Weekday() != DateTime::kNoWeekday) {
      out->SetInteger(date.Weekday());
      return 0;
    }
    if (date.month == 0 || ValidateDate(date) != 0) return 3;
    // The trip to seconds and back makes the calendar work out the weekday. Midnight will do for
    // the time, as the weekday depends on the day alone.
    const int64_t seconds = platform::SecondsFromCivil(date.year, date.month, date.day, 0, 0, 0);
    out->SetInteger(platform::CivilFromSeconds(seconds).weekday);
    return 0;
  });
}

TARVO_BUILTIN(HourFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    AnswerField(out, date.hour);
    return 0;
  });
}

TARVO_BUILTIN(MinuteFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    AnswerField(out, date.minute);
    return 0;
  });
}

TARVO_BUILTIN(SecondFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    AnswerField(out, date.second);
    return 0;
  });
}

TARVO_BUILTIN(TimeZoneFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    // Null lets a script tell a date marked as local from one whose zone is the number 0.
    if (date.Zone() == DateTime::kLocalZone) {
      out->SetNull();
    } else {
      out->SetInteger(date.Zone());
    }
    return 0;
  });
}

// The machine's calendar under its TZ: the fields as local clock time, the
// run time deciding daylight saving; -1 for what it cannot represent.
TARVO_BUILTIN(DateToRawSecondsFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPart(args, result, [](const DateTime& date, BmVariant* out) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so 15 March 2024 is stored as year 124,
    // month 2, day 15.
    fields.tm_year = int{date.year} - 1900;
    fields.tm_mon = int{date.month} - 1;
    fields.tm_mday = date.day;
    fields.tm_hour = FieldOrZero(date.hour);
    fields.tm_min = FieldOrZero(date.minute);
    fields.tm_sec = FieldOrZero(date.second);
    fields.tm_isdst = -1;
    // mktime carries fields that are out of range instead of refusing them: 31 April counts as 1
    // May, and month 0, stored as -1, as December of the year before.
    const std::time_t seconds = std::mktime(&fields);
    out->SetInteger(static_cast<int64_t>(seconds));
    return 0;
  });
}

TARVO_BUILTIN(RawSecondsToDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  int64_t seconds = 0;
  if (int status = (*args)[0]->ToInt64(&seconds)) return status;
  DateTime date;
  if (int status = DateFromRawSeconds(seconds, &date)) return status;
  return AnswerDate(result, date);
}

TARVO_BUILTIN(UtcDateToLocalDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date))
    return RaiseErrorWithInner("Invalid argument #1", status);
  // The argument is taken as UTC whatever zone it carries, so this must come before the
  // conversion. DateToLocalDateFunction differs in leaving the argument's own zone in place.
  date.SetZone(0);
  // Without a time there is no clock to shift, so the same day is answered, now with zone 0.
  if (!date.HasTime()) return AnswerDate(result, date);
  return AnswerDate(result, ConvertDateToZone(date, GetLocalTimeZoneHours()));
}

TARVO_BUILTIN(DateDiffFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  DateTime first;
  DateTime second;
  if (int status = TakeDate(args, 0, &first)) return status;
  if (int status = TakeDate(args, 1, &second)) return status;
  result->SetInteger(DateTime::DiffSeconds(first, second));
  return 0;
}

TARVO_BUILTIN(DateOffsetFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date)) return status;
  int64_t seconds = 0;
  if (int status = (*args)[1]->ToInt64(&seconds)) return status;
  DateTime moved;
  if (int status = DateAddSeconds(date, static_cast<int32_t>(seconds), &moved)) return status;
  return AnswerDate(result, moved);
}

TARVO_BUILTIN(UtcToLocalDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date)) return status;
  DateTime moved;
  // Shifts by the local offset in seconds, 7200 for a zone of 2, and sets no zone itself. Unlike
  // the built-ins that use ConvertDateToZone, it can fail after the date has been read.
  if (int status = DateAddSeconds(date, GetLocalTimeZoneHours() * 3600, &moved)) return status;
  return AnswerDate(result, moved);
}

TARVO_BUILTIN(DateToLocalDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date)) return status;
  return AnswerDate(result, ConvertDateToZone(date, GetLocalTimeZoneHours()));
}

TARVO_BUILTIN(DateToTimeZoneDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  DateTime date;
  if (int status = TakeDate(args, 0, &date))
    return RaiseErrorWithInner("Invalid argument #1", status);
  double zone = 0;
  if (int status = (*args)[1]->GetReal(&zone)) {
    return RaiseErrorWithInner("Invalid argument #2", status);
  }
  // The bounds are open, so 15.9 passes and is cut to 15 while 16 fails. The test is written as a
  // negated range because NaN fails both comparisons and so gets 3 too; casting it to int would be
  // undefined.
  if (!(zone > -kMaxZone - 1 && zone < kMaxZone + 1)) return 3;
  // Fractions are cut toward zero: 5.5 converts to zone 5 and -3.5 to zone -3.
  return AnswerDate(result, ConvertDateToZone(date, static_cast<int>(std::trunc(zone))));
}

TARVO_BUILTIN(GetLocalTimeZoneFunction) {
  (void)atom, (void)env, (void)position, (void)args;
  // A real number here, while TimeZoneFunction answers a date's zone as an integer.
  result->SetReal(GetLocalTimeZoneHours());
  return 0;
}
