/*
 * Script built-ins for plural forms, e-mail syntax, random numbers, unique identifiers, date text
 * and simple text extraction. Each handler converts its arguments, makes one library call or a
 * short formatting step, and sets the result last, so a failure leaves it unset. The handlers are
 * independent of each other, apart from the generator state and identifier slot that are set
 * through calls made here.
 */
#include "builtins/selector_functions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/display_names.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "host/runtime_helpers.h"
#include "host/unique_id.h"
#include "platform/thread_random.h"

namespace {

constexpr int64_t kMaxUniqueStrLength = 1 << 20;

// The pieces of forms between the separators, empty ones kept.
std::vector<std::string> SplitForms(const std::string& forms, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = forms.find(separator); at != std::string::npos;
       at = forms.find(separator, from)) {
    pieces.push_back(forms.substr(from, at - from));
    // Continues after the whole separator, so "a||b" split at "|" gives "a", "" and "b". An empty
    // separator would never advance, so callers must rule it out.
    from = at + separator.size();
  }
  pieces.push_back(forms.substr(from));
  return pieces;
}

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

TARVO_BUILTIN(IntModTypeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  int64_t n = 0;
  if (int status = (*args)[0]->GetInt64(&n)) return status;
  result->SetInteger(SelectPluralForm(static_cast<uint64_t>(n)));
  return 0;
}

TARVO_BUILTIN(IntModSelectorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int index = 0;
  // Null skips the number conversion and keeps index 0.
  if ((*args)[0]->kind != kKindNull) {
    int64_t n = 0;
    if (int status = (*args)[0]->GetInt64(&n)) return status;
    // Negative numbers are judged by their magnitude. Negating in unsigned arithmetic also handles
    // the smallest int64_t, whose magnitude, 9223372036854775808, does not fit in int64_t.
    index = SelectPluralForm(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  }
  const std::string forms = Std((*args)[1]->ToStr());
  const std::string separator = args->count > 2 ? Std((*args)[2]->ToStr()) : "|";
  // Text that cannot be split is answered unchanged. Past this test the separator occurs at least
  // once, so there are at least two pieces.
  if (forms.empty() || separator.empty() || forms.find(separator) == std::string::npos) {
    SetStrResult(result, (*args)[1]->ToStr());
    return 0;
  }
  const std::vector<std::string> pieces = SplitForms(forms, separator);
  // With two forms, index 1 takes the first and any other index the second: "file|files" gives
  // "file" for 1 and "files" for 0 or 2. With more forms the index picks the piece directly and so
  // must be below their number.
  const std::string& chosen = pieces.size() == 2 ? pieces[index == 1 ? 0 : 1]
                                                 : pieces[static_cast<size_t>(index)];
  BmStr text;
  if (text.AssignBytes(chosen.data(), chosen.size()) != 0) return 5;
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(IsValidEmailFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  result->SetBool(IsValidEmailAddress((*args)[0]->ToStr().Text()));
  return 0;
}

TARVO_BUILTIN(RandomFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int64_t low = 0;
  int64_t high = 0;
  if (int status = (*args)[0]->GetInt64(&low)) return status;
  if (int status = (*args)[1]->GetInt64(&high)) return status;
  result->SetInteger(RandomInRange(low, high));
  return 0;
}

TARVO_BUILTIN(RandomizeFunction) {
  (void)atom, (void)env, (void)position, (void)result;
  if (args->count < 1) return 16;
  int64_t seed = 0;
  if (int status = (*args)[0]->ToInt64(&seed)) return status;
  // Only the low 32 bits reach the generator, so 1 and 4294967297 are the same seed.
  platform::SeedThreadRand(static_cast<uint32_t>(seed));
  return 0;
}

TARVO_BUILTIN(UniqueIDFunction) {
  (void)atom, (void)env, (void)position;
  bool random = false;
  if (args->count > 0) {
    if (int status = (*args)[0]->ToBool(&random)) return status;
  }
  result->SetInteger(static_cast<int64_t>(MakeUniqueID(random)));
  return 0;
}

TARVO_BUILTIN(UniqueStrIDFunction) {
  (void)atom, (void)env, (void)position;
  // The length used when the script passes none.
  int64_t length = 36;
  if (args->count > 0) {
    if (int status = (*args)[0]->ToInt64(&length)) return status;
  }
  const uint32_t bounded = static_cast<uint32_t>(length);
  // Tested before the text is built. A length of -1 has become 4294967295 by now and is refused as
  // well.
  if (bounded > kMaxUniqueStrLength) return 3;
  BmStr text;
  if (int status = MakeUniqueStrID(bounded, &text)) return status;
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(SetUniqueIDSlotFunction) {
  (void)atom, (void)env, (void)position, (void)result;
  if (args->count < 1) return 16;
  int64_t slot = 0;
  if (int status = (*args)[0]->ToInt64(&slot)) return status;
  // The range is tested before the narrowing cast and the call. A slot that SetUniqueIDSlot itself
  // refuses gives the same error as one out of range.
  if (slot < 0 || slot > 255 || SetUniqueIDSlot(static_cast<int>(slot)) != 0) {
    return RaiseError("Invalid slot value");
  }
  return 0;
}

TARVO_BUILTIN(StorageDateStrFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  DateTime date;
  if (int status = (*args)[0]->ToDate(&date)) return status;
  char text[40];
  int n = snprintf(text, sizeof text, "%u-%02u-%02u", date.year, date.month, date.day);
  // The date may lack a time, and the time may lack seconds; kNoTime marks either. Hour 7 and
  // minute 9 add " 07:09", second 5 then adds ":05", and seconds are looked at only when there is
  // an hour.
  if (date.hour != DateTime::kNoTime) {
    // n is the length written so far, so each part starts on the previous one's terminating zero.
    n += snprintf(text + n, sizeof text - n, " %02u:%02u", date.hour, date.minute);
    if (date.second != DateTime::kNoTime) {
      snprintf(text + n, sizeof text - n, ":%02u", date.second);
    }
  }
  SetStrResult(result, BmStr::FromText(text));
  return 0;
}

TARVO_BUILTIN(ExtractBySimplePatternFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmStr between;
  // A text that does not fit the pattern answers 3 and sets no result, which keeps it apart from
  // an empty match.
  if (!(*args)[0]->ToStr().ExtractBySimplePattern((*args)[1]->ToStr().Text(), &between)) return 3;
  SetStrResult(result, std::move(between));
  return 0;
}
