// Dates taken apart, rebuilt with a new time or zone, moved by seconds and
// converted between zones. Arithmetic and zones are the base folder's
// (date_time.h, local_time.h); the machine's own zone is read at each use.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(DateNewTimeFunction);
TARVO_BUILTIN(DateNewTimeZoneFunction);
TARVO_BUILTIN(YearFunction);
TARVO_BUILTIN(MonthFunction);
TARVO_BUILTIN(DayFunction);
TARVO_BUILTIN(WeekDayFunction);
TARVO_BUILTIN(HourFunction);
TARVO_BUILTIN(MinuteFunction);
TARVO_BUILTIN(SecondFunction);
TARVO_BUILTIN(TimeZoneFunction);
TARVO_BUILTIN(DateToRawSecondsFunction);
TARVO_BUILTIN(RawSecondsToDateFunction);
TARVO_BUILTIN(UtcDateToLocalDateFunction);
TARVO_BUILTIN(DateDiffFunction);
TARVO_BUILTIN(DateOffsetFunction);
TARVO_BUILTIN(UtcToLocalDateFunction);
TARVO_BUILTIN(DateToLocalDateFunction);
TARVO_BUILTIN(DateToTimeZoneDateFunction);
TARVO_BUILTIN(GetLocalTimeZoneFunction);
