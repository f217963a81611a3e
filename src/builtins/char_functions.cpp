/*
 * Script functions that turn text into arrays of characters, codes or lines, build text from
 * character codes, and trim or unify spaces. Each answers 16 when its first argument is missing.
 * Codes are cut to 16-bit units and pass through FromUnits, which converts them to the process
 * code page.
 */
#include "builtins/char_functions.h"

#include <cstring>
#include <vector>

#include "base/bm_object.h"
#include "base/charset.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "scriptlib/js_char_array.h"

namespace {

int NewCharArray(const JsArgList& args, bool codes, BmVariant* result) {
  if (args.count < 1) return 16;
  JsCharArray* array = JsCharArray::New(args[0]->ToStr(), codes);
  if (array == nullptr) return 5;
  result->SetObject(array);
  return 0;
}

// The units must end with a zero: the length -1 has the conversion read up to it. A zero code
// among the others therefore ends the text early.
BmStr FromUnits(const std::vector<char16_t>& units) {
  BmStr text;
  WideToCodePage(ProcessCodePage, units.data(), -1, &text);
  return text;
}

int AppendLine(JsArray* array, const char* bytes, uint64_t n) {
  BmVariant line;
  BmStr text;
  if (text.AssignBytes(bytes, n) != 0) return 5;
  line.SetString(std::move(text));
  return array->AppendCopy(line);
}

// Lines end at LF; one CR before it goes; a last line without LF counts,
// an LF at the very end adds no empty line.
int SplitLines(const BmStr& text, JsArray* array) {
  const char* p = text.Text();
  const char* end = p + text.length;
  while (p < end) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf != nullptr ? lf : end;
    // The test stop > p keeps an empty line from looking at the byte before it. "a", CR, LF, LF,
    // "b" gives "a", an empty line and "b".
    const char* line_end = stop > p && stop[-1] == '\r' ? stop - 1 : stop;
    if (int status = AppendLine(array, p, static_cast<uint64_t>(line_end - p))) return status;
    p = lf != nullptr ? lf + 1 : end;
  }
  return 0;
}

}  // namespace

TARVO_BUILTIN(StrToCharArrayFunction) {
  (void)atom, (void)env, (void)position;
  return NewCharArray(*args, false, result);
}

TARVO_BUILTIN(StrToCharCodesArrayFunction) {
  (void)atom, (void)env, (void)position;
  return NewCharArray(*args, true, result);
}

TARVO_BUILTIN(StrFromCharCodesArrayFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  uint64_t size = 0;
  if (int status = object->GetSize(&size)) return status;
  std::vector<char16_t> units;
  for (uint64_t i = 0; i < size; ++i) {
    BmVariant element;
    if (int status = object->GetElemByIndex(i, &element)) return status;
    int64_t code = 0;
    if (int status = element.ToInt64(&code)) return status;
    // Only the low 16 bits count, so 65601 gives the same unit as 65. A character beyond 16 bits
    // needs two elements, its surrogate pair.
    units.push_back(static_cast<char16_t>(code & 0xFFFF));
  }
  units.push_back(0);
  SetStrResult(result, FromUnits(units));
  return 0;
}

TARVO_BUILTIN(StrFromCharCodeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  int64_t code = 0;
  if (int status = (*args)[0]->ToInt64(&code)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  // One unit and its terminator; code 0 gives an empty text.
  SetStrResult(result, FromUnits({static_cast<char16_t>(code & 0xFFFF), 0}));
  return 0;
}

TARVO_BUILTIN(StrSplitToLinesFunction) {
  (void)atom, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  // A text of line feeds is a value per byte: counted before it is made.
  if (env != nullptr && env->restricted != 0) {
    const char* p = text.Text();
    const char* const end = p + text.length;
    // One more than the number of line feeds, which is never below what SplitLines adds: "a", LF,
    // "b", LF counts 3 and makes 2.
    uint64_t lines = 1;
    while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)))) !=
           nullptr) {
      ++lines;
      ++p;
    }
    if (int status = CheckSafeValueItems(env, lines, sizeof(BmVariant))) return status;
  }
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  if (int status = SplitLines(text, array)) {
    // A partly filled array is dropped, and the result is left unset.
    array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

TARVO_BUILTIN(TrimFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  // Only the first byte of the second argument is used, so "xy" trims "x" alone; a missing or
  // empty one passes 0 on.
  char trim = 0;
  if (args->count > 1) {
    const BmStr chars = (*args)[1]->ToStr();
    if (!chars.IsEmpty()) trim = chars.Text()[0];
  }
  SetStrResult(result, (*args)[0]->ToStr().TrimLeft(trim).TrimRight(trim));
  return 0;
}

TARVO_BUILTIN(UnifySpacesFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  SetStrResult(result, (*args)[0]->ToStr().UnifySpaces());
  return 0;
}
