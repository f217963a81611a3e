/*
 * Names value kinds, converts values to integers and reals, and formats numbers as digits,
 * hexadecimal or Russian words. The functions first reduce their argument to a primitive value,
 * except the two that name kinds and classes. The converters then go through ConvertInt or
 * ConvertReal, while the text functions answer null and empty text with empty text before they
 * read a number. Width, digit and length limits are tested before formatting, so the fixed buffers
 * are never overrun.
 */
#include "builtins/number_functions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_object.h"
#include "base/charset.h"
#include "base/display_names.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "script/js_object.h"

namespace {

constexpr uint64_t kUtf8 = 65001;
constexpr uint32_t kMaxGroupedDigits = 48;
constexpr uint32_t kMaxPlainDigits = 63;
constexpr int kMaxRealText = 511;

// Indexed by the kind number itself, so the order must follow the kind constants.
constexpr const char* kKindNames[] = {"undefined", "null", "string", "integer",
                                      "real",      "bool", "date",   "object"};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters IsHex accepts. Setting bit 0x20 folds upper case to lower, so 'F'
// becomes 'f' and gives 15.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// '0x' and hex digits, ('-' when allowed) and decimal digits, or decimal
// digits; nothing else. Modulo 2^64, no overflow check.
bool ParseIntText(const BmStr& text, bool allow_minus, int64_t* value) {
  const char* p = text.Text();
  const char* end = p + text.length;
  uint64_t v = 0;
  // More than two characters are required, so a bare "0x" falls through to the decimal loop and
  // fails at the 'x'. "0x1F" gives 31; "-0x1F" fails, as the sign is read only before decimal
  // digits.
  if (text.length > 2 && p[0] == '0' && p[1] == 'x') {
    for (p += 2; p < end; ++p) {
      if (!IsHex(*p)) return false;
      v = v * 16 + static_cast<uint64_t>(HexValue(*p));
    }
    *value = static_cast<int64_t>(v);
    return true;
  }
  const bool minus = allow_minus && p < end && *p == '-';
  if (minus) ++p;
  // Empty text and a lone '-' have no digits and are refused.
  if (p == end) return false;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *value = static_cast<int64_t>(minus ? 0 - v : v);
  return true;
}

int64_t TruncateReal(double r) {
  // Tested before the cast, because converting NaN or an out-of-range real is undefined in C++.
  // The upper bound 2^63 is excluded and the lower -2^63 allowed. Within range the fraction is cut
  // toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

// 0, 13 for text of no form, 3 for another kind.
int ConvertInt(const BmVariant& value, bool allow_minus, int64_t* out) {
  switch (value.kind) {
    case kKindInteger:
      *out = value.integer;
      return 0;
    case kKindReal:
      *out = TruncateReal(value.real);
      return 0;
    case kKindString:
      return ParseIntText(value.text, allow_minus, out) ? 0 : 13;
    default:
      return 3;
  }
}

int ConvertReal(const BmVariant& value, double* out) {
  switch (value.kind) {
    case kKindInteger:
      *out = static_cast<double>(value.integer);
      return 0;
    case kKindReal:
      *out = value.real;
      return 0;
    case kKindString:
      // Unlike ParseIntText, sscanf is content with a leading number: "12abc" reads as 12. Text
      // that starts with no number answers 3.
      return sscanf(value.text.Text(), "%lf", out) == 1 ? 0 : 3;
    default:
      return 3;
  }
}

void SetDefault(const JsArgList& args, BmVariant* result) {
  // Without a second argument the result is left as the caller passed it in.
  if (args.count < 2) return;
  *result = args[1]->GetPrimitive();
  // The result holds the object beside the argument, so it takes its own reference.
  if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
}

// Null and the empty text format as the empty text.
bool IsBlank(const BmVariant& value) {
  return value.kind == kKindNull || (value.kind == kKindString && value.text.length == 0);
}

// A null or empty value answers the empty text; true when it did.
bool AnswerBlankWithEmpty(const BmVariant& value, BmVariant* result) {
  if (!IsBlank(value)) return false;
  SetStrResult(result, BmStr());
  return true;
}

// The optional width and group flag at indexes 1 and 2.
int ReadLayout(const JsArgList& args, int64_t* width, bool* group) {
  *width = 0;
  *group = false;
  if (args.count > 1) {
    if (int status = args[1]->ToInt64(width)) return status;
  }
  if (args.count > 2) return args[2]->ToBool(group);
  return 0;
}

// The unsigned decimal text, or 3 when the width pads past the work buffer.
int FormatDigits(uint64_t value, int64_t width, bool group, BmStr* out) {
  // A negative width counts as none. This must come before the cast below, which would turn it
  // into a huge number.
  if (width < 0) width = 0;
  // The limit depends on grouping: a width of 50 is accepted for plain digits and answers 3 for
  // grouped ones.
  if (static_cast<uint64_t>(width) > (group ? kMaxGroupedDigits : kMaxPlainDigits)) return 3;
  *out = UIntToStr(value, static_cast<uint32_t>(width), group);
  return 0;
}

int SignedText(int64_t v, const JsArgList& args, BmVariant* result) {
  int64_t width = 0;
  bool group = false;
  if (int status = ReadLayout(args, &width, &group)) return status;
  // Negated as unsigned, since the lowest int64 has no positive counterpart: -9223372036854775808
  // gives the magnitude 9223372036854775808.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  BmStr digits;
  if (int status = FormatDigits(magnitude, width, group, &digits)) return status;
  // The sign is put before the finished digits, so it comes on top of the width.
  SetStrResult(result, v < 0 ? StrConcatText("-", digits) : digits);
  return 0;
}

// The argument number counts from 1, as a script's author would, not from 0 like the argument
// list.
int Raise(uint64_t argument, int status) {
  return RaiseErrorWithInner(("Invalid argument #" + std::to_string(argument)).c_str(), status);
}

// "%.*f" of value, or 3 when the text would pass the work buffer.
int FixedText(double value, int64_t digits, BmStr* out) {
  if (digits < 0 || digits > kMaxRealText) return 3;
  // Measures without writing first, because the digit count alone does not bound the length: 1e300
  // with 300 digits needs 301 + 1 + 300 = 602 characters and answers 3.
  const int n = snprintf(nullptr, 0, "%.*f", static_cast<int>(digits), value);
  if (n < 0 || n > kMaxRealText) return 3;
  char buffer[kMaxRealText + 1];
  snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(digits), value);
  return out->AssignBytes(buffer, static_cast<uint64_t>(n)) != 0 ? 5 : 0;
}

// "ReplaceZero" of the options object of StrReal.
int ReadReplaceZero(const BmVariant& options, bool* replace) {
  BmObject* object = nullptr;
  if (int status = options.ToObjectOfClass("JsObject", &object)) return Raise(4, status);
  const JsMember* member = static_cast<JsObject*>(object)->FindMemberByName("ReplaceZero");
  // A missing member leaves *replace as the caller set it.
  if (member == nullptr) return 0;
  if (int status = member->value.ToBoolStrict(replace)) return Raise(4, status);
  return 0;
}

// --- Russian number words ---

constexpr const char* kUnits[] = {
    "ноль",        "один",         "два",         "три",          "четыре",
    "пять",        "шесть",        "семь",        "восемь",       "девять",
    "десять",      "одиннадцать",  "двенадцать",  "тринадцать",   "четырнадцать",
    "пятнадцать",  "шестнадцать",  "семнадцать",  "восемнадцать", "девятнадцать"};
// Indexed by n / 10 and used only from 20 on, so the index is 2 to 9; smaller numbers are whole
// words in kUnits.
constexpr const char* kTens[] = {"",          "",          "двадцать",   "тридцать",  "сорок",
                                 "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят",
                                 "девяносто"};
constexpr const char* kHundreds[] = {"",          "сто",       "двести",   "триста",
                                     "четыреста", "пятьсот",   "шестьсот", "семьсот",
                                     "восемьсот", "девятьсот"};
// Plural forms 0, 1 and 2.
constexpr const char* kThousands[] = {"тысяч", "тысяча", "тысячи"};
constexpr const char* kMillions[] = {"миллионов", "миллион", "миллиона"};

void AddWord(std::string* text, const char* word) {
  if (!text->empty()) *text += ' ';
  *text += word;
}

// Only 1 and 2 change with gender; other numbers up to 19 come straight from kUnits.
const char* UnitWord(uint64_t n, int64_t gender) {
  if (n == 1) return gender == 0 ? "один" : gender == 1 ? "одна" : "одно";
  if (n == 2) return gender == 1 ? "две" : "два";
  return kUnits[n];
}

// Appends the words from the largest group down, calling itself for the count of each group. For
// 2021 it spells 2 as "две", adds the thousands word, then goes on with 21 as "двадцать" and
// "один" for gender 0. The caller's gender reaches the last unit only.
void Spell(uint64_t n, int64_t gender, std::string* text) {
  if (n >= 1000000) {
    const uint64_t millions = n / 1000000;
    // The millions word is masculine and the thousands word below feminine, so each count is
    // spelled in its group's gender, not the caller's.
    Spell(millions, 0, text);
    AddWord(text, kMillions[SelectPluralForm(millions)]);
    n %= 1000000;
    // Each group returns on a zero remainder; otherwise 1000000 would end in "ноль". That word is
    // reached only when n itself is 0.
    if (n == 0) return;
  }
  if (n > 999) {
    const uint64_t thousands = n / 1000;
    Spell(thousands, 1, text);
    AddWord(text, kThousands[SelectPluralForm(thousands)]);
    n %= 1000;
    if (n == 0) return;
  }
  if (n > 99) {
    AddWord(text, kHundreds[n / 100]);
    n %= 100;
    if (n == 0) return;
  }
  if (n > 19) {
    AddWord(text, kTens[n / 10]);
    n %= 10;
    if (n == 0) return;
  }
  AddWord(text, UnitWord(n, gender));
}

}  // namespace

BmStr SpellIntegerInWords(uint64_t n, int64_t gender) {
  // Keeps the count of millions at 999 or less, since there is no word for a larger group.
  if (n >= 1000000000) return BmStr();
  std::string text;
  Spell(n, gender, &text);
  BmStr out;
  (void)out.AssignBytes(text.data(), text.size());
  return out;
}

TARVO_BUILTIN(DataTypeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 3;
  const int32_t kind = (*args)[0]->kind;
  SetStrResult(result, BmStr::FromText(kind >= 0 && kind <= 7 ? kKindNames[kind] : ""));
  return 0;
}

TARVO_BUILTIN(ObjectTypeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant& value = *(*args)[0];
  // A value that is no object, or a null object, answers the empty text, not an error.
  SetStrResult(result, value.kind == kKindObject && value.object != nullptr
                           ? value.object->GetClassName()
                           : BmStr());
  return 0;
}

TARVO_BUILTIN(IntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 3;
  int64_t v = 0;
  // Text of the wrong form ends the script call with 13 and an unsupported kind, such as bool or
  // null, with 3.
  if (int status = ConvertInt((*args)[0]->GetPrimitive(), true, &v)) return status;
  result->SetInteger(v);
  return 0;
}

TARVO_BUILTIN(OptIntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 3;
  int64_t v = 0;
  // A minus sign is not accepted in text here: "-5" yields the default where Int gives -5. An
  // integer or real value below zero still passes.
  if (ConvertInt((*args)[0]->GetPrimitive(), false, &v) == 0) {
    result->SetInteger(v);
  } else {
    // Both failures, bad text and unsupported kind, lead to the default, and the call itself
    // succeeds.
    SetDefault(*args, result);
  }
  return 0;
}

TARVO_BUILTIN(RealFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  double v = 0;
  if (int status = ConvertReal((*args)[0]->GetPrimitive(), &v)) return status;
  result->SetReal(v);
  return 0;
}

TARVO_BUILTIN(OptRealFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  double v = 0;
  if (ConvertReal((*args)[0]->GetPrimitive(), &v) == 0) {
    result->SetReal(v);
  } else {
    SetDefault(*args, result);
  }
  return 0;
}

TARVO_BUILTIN(StrIntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  // Comes before the conversion, so a missing number in a report stays blank and raises nothing.
  if (AnswerBlankWithEmpty(value, result)) return 0;
  int64_t v = 0;
  int64_t width = 0;
  bool group = false;
  if (int status = value.GetInt64(&v)) return Raise(1, status);
  // Reads the same arguments as ReadLayout, but one by one, so that an error can name the argument
  // at fault.
  if (args->count > 1) {
    if (int status = (*args)[1]->ToInt64(&width)) return Raise(2, status);
  }
  if (args->count > 2) {
    if (int status = (*args)[2]->ToBool(&group)) return Raise(3, status);
  }
  BmStr digits;
  if (int status = FormatDigits(static_cast<uint64_t>(v), width, group, &digits)) return status;
  SetStrResult(result, std::move(digits));
  return 0;
}

TARVO_BUILTIN(StrIntZeroFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  int64_t v = 0;
  if (int status = value.GetInt64(&v)) return status;
  // Only a real zero becomes the dash; null and empty text were answered with empty text above.
  if (v == 0) {
    SetStrResult(result, BmStr::FromText("-"));
    return 0;
  }
  return SignedText(v, *args, result);
}

TARVO_BUILTIN(StrSignedIntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  int64_t v = 0;
  if (int status = value.GetInt64(&v)) return status;
  return SignedText(v, *args, result);
}

TARVO_BUILTIN(StrHexIntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  int64_t v = 0;
  int64_t width = 0;
  bool group = false;
  if (int status = value.GetInt64(&v)) return status;
  if (int status = ReadLayout(*args, &width, &group)) return status;  // read, not used
  SetStrResult(result, FormatHex64(static_cast<uint64_t>(v)));
  return 0;
}

TARVO_BUILTIN(TextIntFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  int64_t v = 0;
  int64_t gender = 0;
  if (int status = value.GetInt64(&v)) return status;
  if (args->count > 1) {
    if (int status = (*args)[1]->ToInt64(&gender)) return status;
  }
  BmStr words;
  // The words are built in UTF-8 and converted here. A negative number skips the spelling and
  // answers the empty text.
  if (v >= 0) DecodeCharsetStr(&words, kUtf8, SpellIntegerInWords(static_cast<uint64_t>(v), gender));
  SetStrResult(result, std::move(words));
  return 0;
}

TARVO_BUILTIN(StrRealFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  double v = 0;
  if (int status = value.GetReal(&v)) return status;
  int64_t precision = 6;
  // A precision that does not convert falls back to 6 instead of failing. -1 selects the
  // RealPrecision setting, and whatever is still negative after that is taken as 6 below.
  if (args->count > 1 && (*args)[1]->ToInt64(&precision) != 0) precision = 6;
  if (precision == -1) precision = RealPrecision;
  bool group = false;
  if (args->count > 2) {
    if (int status = (*args)[2]->ToBool(&group)) return status;
  }
  // The options are looked at only for a zero value, so a wrong fourth argument goes unnoticed for
  // other numbers. The value is tested before rounding: 0.001 is not replaced, however few digits
  // are asked for.
  if (v == 0 && args->count > 3) {
    bool replace = false;
    if (int status = ReadReplaceZero(*(*args)[3], &replace)) return status;
    if (replace) {
      SetStrResult(result, BmStr::FromText("-"));
      return 0;
    }
  }
  // This text is thrown away; FixedText is called for its length limit, so that an overlong number
  // answers 3 before FormatReal is called.
  BmStr check;
  if (int status = FixedText(v, precision < 0 ? 6 : precision, &check)) return status;
  SetStrResult(result, FormatReal(v, static_cast<int32_t>(precision < 0 ? 6 : precision), group));
  return 0;
}

TARVO_BUILTIN(StrRealFixedFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  if (AnswerBlankWithEmpty(value, result)) return 0;
  double v = 0;
  int64_t digits = 0;
  bool group = false;
  if (int status = value.GetReal(&v)) return status;
  if (int status = (*args)[1]->ToInt64(&digits)) return status;
  if (args->count > 2) {
    if (int status = (*args)[2]->ToBool(&group)) return status;
  }
  BmStr text;
  // A negative digit count is refused here with 3; there is no fallback to 6 as in StrReal.
  if (int status = FixedText(v, digits, &text)) return status;
  if (group) {
    // Grouping lengthens the text in place, hence twice the longest text of 511 characters: room
    // for a space beside each character and the terminating zero.
    char buffer[2 * kMaxRealText + 2];
    memcpy(buffer, text.Text(), text.length + 1);
    GroupThousandsWithSpaces(buffer);
    text = BmStr::FromText(buffer);
  }
  SetStrResult(result, std::move(text));
  return 0;
}
