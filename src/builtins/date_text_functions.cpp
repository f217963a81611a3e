/*
 * Turns dates into display, XML, mail and clock text, and parses text back into dates. Most
 * formatters take their date through TakeFormattable, turn the script's flags or options object
 * into mode numbers, and pass both to a formatting routine. Modes start as kModeWhenSet and change
 * only when the script supplies a flag. Null or empty text is no error for those formatters, which
 * answer empty text, and the parsers answer null for empty text.
 */
#include "builtins/date_text_functions.h"

#include <cstdio>
#include <utility>

#include "base/bm_object.h"
#include "base/char_tables.h"
#include "base/date_time.h"
#include "base/local_time.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "script/js_object.h"
#include "util/date_text.h"
#include "util/xml_writer.h"

namespace {

// Passed to the formatting routines as plain ints, so the numbers must stay in step with what
// those routines expect.
constexpr int kModeAlways = 0;
constexpr int kModeNever = 1;
constexpr int kModeWhenSet = 2;

// A flag can only give always or never; kModeWhenSet is what remains when the script leaves the
// flag out.
int ModeOfFlag(bool flag) { return flag ? kModeAlways : kModeNever; }

// The options object of a call: only a plain script object counts, so a
// Date or an array in that place reads as a flag.
JsObject* OptionsObject(const BmVariant& value) {
  // The kind is tested before the object pointer is used. A null answer is no error: it sends the
  // caller on to read the same argument as a flag.
  if (value.kind != kKindObject || value.object == nullptr) return nullptr;
  return value.object->IsClass("JsObject") ? static_cast<JsObject*>(value.object) : nullptr;
}

// A member that must be a bool when present; an absent one leaves *mode.
int ReadModeMember(const JsObject& options, const char* name, int* mode) {
  const JsMember* member = options.FindMemberByName(name);
  if (member == nullptr) return 0;
  bool flag = false;
  // Stricter than the positional flags, which go through ToBool: a member that is present but not
  // a bool fails the whole call.
  if (int status = member->value.ToBoolStrict(&flag)) return status;
  *mode = ModeOfFlag(flag);
  return 0;
}

// The optional flag at index, as a time or seconds mode.
int ReadModeArg(JsArgList* args, uint32_t index, int* mode) {
  if (args->count <= index) return 0;
  bool flag = false;
  if (int status = (*args)[index]->ToBool(&flag)) return status;
  *mode = ModeOfFlag(flag);
  return 0;
}

// An absent argument leaves *flag alone, so the caller must set its default first.
int ReadFlagArg(JsArgList* args, uint32_t index, bool* flag) {
  if (args->count <= index) return 0;
  return (*args)[index]->ToBool(flag);
}

// Undefined is not counted as empty, so TakeFormattable goes on to reject it as no date.
bool IsNullOrEmpty(const BmVariant& value) {
  return value.kind == kKindNull || (value.kind == kKindString && value.text.length == 0);
}

// The date to format, or *empty for null and the empty text; any other kind
// raises "Value is not a date" when raise is set, else fails with 3.
int TakeFormattable(JsArgList* args, bool raise, DateTime* date, bool* empty) {
  if (args->count == 0) return 16;
  // The kind itself is tested and no conversion to a date is tried, so the text "2024-05-01" is
  // refused although it reads like a date.
  const BmVariant value = (*args)[0]->GetPrimitive();
  *empty = IsNullOrEmpty(value);
  // *date is not filled in here although the status is 0, so callers must look at *empty before
  // they use the date.
  if (*empty) return 0;
  if (value.kind != kKindDate) return raise ? RaiseError("Value is not a date") : 3;
  *date = value.date;
  return 0;
}

// The shared short form keeps the year modulo 1000 (1999 gives 999), while
// scripts are promised its last two digits; in the national form the year
// is written as digits only, so a year with the same last two digits in
// this century writes them. English locale forms need the true year.
DateTime TwoDigitYear(DateTime date) {
  // 1999 becomes 2099, which modulo 1000 is 99, and 2024 stays 2024 and gives 24. The parameter is
  // a copy, so the caller's date keeps its true year.
  if (ProcessLanguage == Language::kDefault)
    date.year = static_cast<uint16_t>(2000 + date.year % 100);
  return date;
}

int AnswerText(BmVariant* result, BmStr text) {
  SetStrResult(result, std::move(text));
  return 0;
}

int AnswerNull(BmVariant* result) {
  result->SetNull();
  return 0;
}

int TakeText(JsArgList* args, BmStr* text) {
  if (args->count == 0) return 16;
  *text = (*args)[0]->ToStr();
  return 0;
}

}  // namespace

TARVO_BUILTIN(StrDateFunction) {
  (void)atom, (void)env, (void)position;
  DateTime date;
  bool empty = false;
  // The one formatter here that raises the error text for a value that is no date; the others pass
  // false and give status 3.
  if (int status = TakeFormattable(args, true, &date, &empty)) return status;
  if (empty) return AnswerText(result, BmStr());
  int time_mode = kModeWhenSet;
  int seconds_mode = kModeWhenSet;
  // The two calling styles exclude each other: with an options object in second place, a third
  // argument is not looked at.
  if (const JsObject* options = args->count > 1 ? OptionsObject(*(*args)[1]) : nullptr) {
    int local_mode = kModeWhenSet;
    if (int status = ReadModeMember(*options, "ShowTime", &time_mode)) return status;
    if (int status = ReadModeMember(*options, "ShowSeconds", &seconds_mode)) return status;
    if (int status = ReadModeMember(*options, "ShowLocalTime", &local_mode)) return status;
    // Runs after all members have been read, and only for an explicit true; an absent or false
    // ShowLocalTime leaves the date in its own zone.
    if (local_mode == kModeAlways) date = ConvertDateToZone(date, GetLocalTimeZoneHours());
  } else {
    if (int status = ReadModeArg(args, 1, &time_mode)) return status;
    if (int status = ReadModeArg(args, 2, &seconds_mode)) return status;
  }
  SetStrResult(result, FormatDateTime(date, time_mode, seconds_mode));
  return 0;
}

TARVO_BUILTIN(StrXmlDateFunction) {
  (void)atom, (void)env, (void)position;
  DateTime date;
  bool empty = false;
  if (int status = TakeFormattable(args, false, &date, &empty)) return status;
  if (empty) return AnswerText(result, BmStr());
  int time_mode = kModeWhenSet;
  int zone_mode = kModeWhenSet;
  // ShowTimeZone can be set only through the options object; with a plain flag in second place,
  // zone_mode stays kModeWhenSet.
  if (const JsObject* options = args->count > 1 ? OptionsObject(*(*args)[1]) : nullptr) {
    if (int status = ReadModeMember(*options, "ShowTime", &time_mode)) return status;
    if (int status = ReadModeMember(*options, "ShowTimeZone", &zone_mode)) return status;
  } else if (int status = ReadModeArg(args, 1, &time_mode)) {
    return status;
  }
  SetStrResult(result, FormatXmlDateTime(date, time_mode, zone_mode));
  return 0;
}

TARVO_BUILTIN(StrShortDateFunction) {
  (void)atom, (void)env, (void)position;
  DateTime date;
  bool empty = false;
  if (int status = TakeFormattable(args, false, &date, &empty)) return status;
  if (empty) return AnswerText(result, BmStr());
  int time_mode = kModeWhenSet;
  int seconds_mode = kModeWhenSet;
  if (int status = ReadModeArg(args, 1, &time_mode)) return status;
  if (int status = ReadModeArg(args, 2, &seconds_mode)) return status;
  // The year is shortened on the way into the formatter, the only place that needs it.
  SetStrResult(result, FormatDateTimeShort(TwoDigitYear(date), time_mode, seconds_mode));
  return 0;
}

TARVO_BUILTIN(StrLongDateFunction) {
  (void)atom, (void)env, (void)position;
  DateTime date;
  bool empty = false;
  if (int status = TakeFormattable(args, false, &date, &empty)) return status;
  if (empty) return AnswerText(result, BmStr());
  // Both default to true, so a call with just the date gives the form with the year and its
  // suffix.
  bool year_suffix = true;
  bool with_year = true;
  if (int status = ReadFlagArg(args, 1, &year_suffix)) return status;
  if (int status = ReadFlagArg(args, 2, &with_year)) return status;
  SetStrResult(result, FormatDateTimeLong(date, year_suffix, with_year));
  return 0;
}

TARVO_BUILTIN(StrMimeDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  DateTime date;
  // Uses ToDate and not TakeFormattable, so null and empty text get no special answer here and the
  // outcome is whatever ToDate makes of them.
  if (int status = (*args)[0]->ToDate(&date)) return status;
  SetStrResult(result, FormatRfc822Date(date));
  return 0;
}

TARVO_BUILTIN(StrTimeFunction) {
  (void)atom, (void)env, (void)position;
  DateTime date;
  bool empty = false;
  if (int status = TakeFormattable(args, false, &date, &empty)) return status;
  // A date without a time gives empty text and not 00:00, which would look like midnight.
  if (empty || !date.HasTime()) return AnswerText(result, BmStr());
  // Five characters and the terminator need six bytes. The remainders by 100 hold each number to
  // two digits whatever the byte contains, so the text always fits. An unset minute prints as 00:
  // hour 9 alone gives 09:00.
  char text[8];
  std::snprintf(text, sizeof text, "%02u:%02u", unsigned{date.hour} % 100u,
                unsigned{date.minute == DateTime::kNoTime ? 0u : date.minute} % 100u);
  SetStrResult(result, BmStr::FromText(text));
  return 0;
}

TARVO_BUILTIN(ParseDateFunction) {
  (void)atom, (void)env, (void)position;
  BmStr text;
  if (int status = TakeText(args, &text)) return status;
  // Tested before parsing, so that a blank field gives null while text that cannot be parsed gives
  // an error status.
  if (text.length == 0) return AnswerNull(result);
  DateTime date;
  if (int status = ParseFreeDateText(text.Text(), &date)) return status;
  result->SetDate(date);
  return 0;
}

TARVO_BUILTIN(ParseMimeDateFunction) {
  (void)atom, (void)env, (void)position;
  BmStr text;
  if (int status = TakeText(args, &text)) return status;
  if (text.length == 0) return AnswerNull(result);
  DateTime date;
  if (int status = ParseRfc822Date(text.Text(), &date)) return status;
  result->SetDate(date);
  return 0;
}

TARVO_BUILTIN(IsValidDateFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  DateTime date;
  if (int status = (*args)[0]->ToDate(&date)) return status;
  // An impossible date is a successful call that answers false; a value that ToDate cannot convert
  // fails with a status instead.
  result->SetBool(ValidateDate(date) == 0);
  return 0;
}
