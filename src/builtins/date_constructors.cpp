// Date and OptDate: dates from a value or from numeric parts.
#include "base/local_time.h"
#include "base/thread_error.h"
#include "builtins/builtin_constructors.h"
#include "script/js_date.h"
#include "util/date_text.h"

namespace {

struct PartRange {
  int64_t low;
  int64_t high;
};

// Year, month, day, hour, minute, second; the day is not checked against
// the month.
constexpr PartRange kPartRanges[] = {{1000, 3000}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};

// The parts at args[0..]: a conversion failure answers its status; *in_range
// false for the first part outside its range.
int DateFromParts(JsArgList* args, DateTime* out, bool* in_range) {
  int64_t parts[6] = {0, 0, 0, DateTime::kNoTime, 0, 0};
  uint64_t count = args->count < 6 ? args->count : 6;
  *in_range = true;
  for (uint64_t i = 0; i < count; ++i) {
    if (int status = (*args)[i]->ToInt64(&parts[i])) return status;
    if (parts[i] < kPartRanges[i].low || parts[i] > kPartRanges[i].high) {
      *in_range = false;
      return 0;
    }
  }
  *out = DateTime::Make(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                        static_cast<int>(parts[2]), static_cast<int>(parts[3]),
                        static_cast<int>(parts[4]), static_cast<int>(parts[5]), ResolveLocalZone());
  return 0;
}

// A date or a parsable text as a date; false for anything else.
bool CandidateDate(const BmVariant& value, DateTime* out) {
  if (value.kind == kKindDate) {
    *out = value.date;
    return true;
  }
  if (value.kind != kKindString) return false;
  BmStr text = value.ToStr();
  return ParseDateTimeText(text.Text(), out) == 0;
}

// A day past the 28th only when the whole date is a real one.
bool Acceptable(const DateTime& date) { return date.day <= 28 || ValidateDate(date) == 0; }

int SetDateObject(DateTime date, BmVariant* result) {
  JsDate* object = JsDate::New(date);
  if (object == nullptr) return 5;
  result->SetObject(object);
  return 0;
}

}  // namespace

TARVO_BUILTIN(DateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return SetDateObject(GetCurDate(), result);
  if (args->count == 2) return 16;
  if (args->count == 1) {
    BmVariant value = (*args)[0]->GetPrimitive();
    if (value.kind == kKindDate) return SetDateObject(value.date, result);
    if (value.kind != kKindString) return 3;
    DateTime date;
    BmStr text = value.ToStr();
    if (int status = ParseDateTimeText(text.Text(), &date)) return status;
    return SetDateObject(date, result);
  }
  DateTime date;
  bool in_range = false;
  if (int status = DateFromParts(args, &date, &in_range)) return status;
  if (!in_range) {
    (void)GetThreadError(3);
    return 3;
  }
  return SetDateObject(date, result);
}

TARVO_BUILTIN(OptDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  if (args->count >= 3) {
    DateTime date;
    bool in_range = false;
    if (int status = DateFromParts(args, &date, &in_range)) return status;
    if (in_range && Acceptable(date)) result->SetDate(date);
    return 0;
  }
  DateTime date;
  if (CandidateDate((*args)[0]->GetPrimitive(), &date) && Acceptable(date)) {
    result->SetDate(date);
  } else if (args->count == 2) {
    *result = (*args)[1]->GetPrimitive();
    if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
  }
  return 0;
}
