/*
 * Keeps the process-wide runner hooks, runs a METHOD's code in an element's document scope, and
 * turns values into query literals and query texts into single log lines. ValueToXQueryLiteral
 * reduces the value to a primitive and picks a converter by target type; the converter switches on
 * the value's kind and uses the shared writers for quoted text, integers, reals and dates. The
 * conversions to numbers, bools and dates write undefined for what they cannot convert instead of
 * reporting an error.
 */
#include "elements/elem_script_hooks.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/bm_block.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/date_text.h"
#include "util/xml_writer.h"

ElemScriptHooks& GetElemScriptHooks() {
  // One instance for the whole process, built on the first call; callers get a reference and set
  // its members directly.
  static ElemScriptHooks hooks;
  return hooks;
}

int RunMethodCodeInDocScope(XmElem* element, XmFormElem* method, VariantArray* args,
                            JsEnvironment* /*env*/, BmVariant* result) {
  // A METHOD without code succeeds with undefined.
  if (!method->expr) {
    result->SetUndefined();
    return 0;
  }
  JsEnvironment scope;
  int status = MakeDocScopeChain(&scope, element);
  // Arguments are bound to the PARAMs by position. With two PARAMs and one argument the second
  // variable is still added, as undefined; arguments beyond the PARAMs are ignored.
  for (uint64_t i = 0; status == 0 && i < method->methodParams.Count(); ++i) {
    BmVariant value;
    if (args != nullptr && i < args->count) value = *args->data[i];
    status = scope.AddVariable(method->methodParams[i]->name, value, 0);
  }
  if (status == 0) status = method->expr->Run(&scope, result);
  // A failed step skips the later ones but still reaches this line, so the scope is freed on each
  // path and the first failure is returned.
  scope.Free();
  return status;
}

namespace {

BmStr Text(const char* text) { return BmStr::FromText(text); }

// The text between apostrophes, an apostrophe in it doubled.
BmStr QuotedText(const BmStr& text) {
  // The text it's comes out as 'it''s'.
  BmBlock block;
  uint64_t written = 0;
  (void)block.Write("'", 1, &written);  // the block keeps its status
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    (void)block.Write(&c, 1, &written);
    if (c == '\'') (void)block.Write(&c, 1, &written);
  }
  (void)block.Write("'", 1, &written);
  BmStr out;
  block.DetachStr(&out);
  return out;
}

BmStr XmlDateText(const DateTime& date) { return FormatXmlDateTime(date, 2, 2); }

// The 64-bit pattern as an unsigned number: the lexer reads 2^64 - n back
// as -n.
BmStr IntegerText(int64_t value) { return UIntToStr(static_cast<uint64_t>(value)); }

// The real as the value writes itself.
BmStr RealText(double value) {
  BmVariant real;
  real.SetReal(value);
  return real.ToStr();
}

// A real the query lexer reads back to the same double: the shortest
// digits that round-trip, in plain notation with a dot (the lexer knows no
// exponent, and digits without a dot would be read as a wrapping
// integer). A negative value is its subtraction from 0, since a leading
// minus reads as a negation. Infinities and not-a-number have no literal
// and keep the value's own text.
BmStr RealLiteral(double value) {
  if (!std::isfinite(value)) return RealText(value);
  // Negative zero compares equal to 0 and is written 0.0 as well.
  if (value == 0) return Text("0.0");
  // Fixed notation can be long: the largest double has 309 digits before the dot and the smallest
  // needs 324 places after it, and both fit.
  char digits[400];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits - 3, std::fabs(value), std::chars_format::fixed);
  if (error != std::errc()) return RealText(value);
  std::string text(digits, end);
  // So 3 becomes 3.0, and -2.5 becomes (0 - 2.5).
  if (text.find('.') == std::string::npos) text += ".0";
  if (value < 0) text = "(0 - " + text + ")";
  return BmStr::FromText(text.c_str());
}

// Truncated, wrapping through the unsigned range from 2^63 up and modulo
// 2^64 beyond; not-a-number and infinities give 0.
int64_t TruncateRealWrapping(double value) {
  constexpr double kTwo64 = 18446744073709551616.0;
  constexpr double kTwo63 = 9223372036854775808.0;
  // fmod keeps the sign of the value and turns an infinity into not-a-number, so the one test
  // below covers both cases.
  const double t = std::fmod(std::trunc(value), kTwo64);
  if (std::isnan(t)) return 0;
  // Each cast is made only within its target's range, since converting a double outside it is
  // undefined in C++. The value 2^63 goes through the unsigned type and becomes -2^63; -2^63 -
  // 2048 is first raised by 2^64 and becomes 2^63 - 2048.
  if (t >= kTwo63) return static_cast<int64_t>(static_cast<uint64_t>(t));
  if (t >= -kTwo63) return static_cast<int64_t>(t);
  return static_cast<int64_t>(static_cast<uint64_t>(t + kTwo64));
}

// The date's fields as local time, in seconds since 1970.
BmStr SecondsText(const DateTime& date) {
  struct tm fields = {};
  // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. Time
  // parts the date does not have count as 0.
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = date.hour == DateTime::kNoTime ? 0 : date.hour;
  fields.tm_min = date.minute == DateTime::kNoTime ? 0 : date.minute;
  fields.tm_sec = date.second == DateTime::kNoTime ? 0 : date.second;
  // With -1 mktime works out itself whether daylight saving time applies on that date.
  fields.tm_isdst = -1;
  return IntegerText(static_cast<int64_t>(mktime(&fields)));
}

BmStr DateCall(const DateTime& date) {
  return StrConcat(StrConcatText("date( '", XmlDateText(date)), Text("')"));
}

BmStr DateFromSeconds(int64_t seconds) {
  DateTime date;
  if (DateFromRawSeconds(seconds, &date) != 0) return Text("undefined");
  return DateCall(date);
}

BmStr StringAsInteger(const BmStr& text) {
  if (text.length == 0) return Text("undefined");
  if (text.Text()[0] == '0') return Text("0");
  int64_t value = 0;
  // A parse that reports failure but still delivered a number other than 0 keeps that number.
  if (text.ParseInt64(&value) != 0 && value == 0) return Text("undefined");
  return IntegerText(value);
}

BmStr StringAsReal(const BmStr& text) {
  if (text.length == 0) return Text("undefined");
  if (text.length == 1 && text.Text()[0] == '0') return Text("0");
  double value = 0;
  // sscanf reads a leading number and ignores what follows, so "2.5kg" gives 2.5, while "abc"
  // gives undefined.
  if (sscanf(text.Text(), "%lf", &value) != 1 && value == 0) return Text("undefined");
  return RealLiteral(value);
}

// Only the start of the text is compared, in any letter case: "True" and "trueish" both give
// true().
BmStr StringAsBool(const BmStr& text) {
  // Only the ASCII letters of the two words matter.
  if (text.length >= 4 && strncasecmp(text.Text(), "true", 4) == 0) return Text("true()");
  if (text.length >= 5 && strncasecmp(text.Text(), "false", 5) == 0) return Text("false()");
  return Text("undefined");
}

BmStr StringAsDate(const BmStr& text) {
  DateTime date;
  if (ParseDateTimeText(text.Text(), &date) != 0) return Text("undefined");
  return DateCall(date);
}

BmStr AsString(const BmVariant& v) {
  switch (v.kind) {
    case kKindString:
      return QuotedText(v.text);
    case kKindInteger:
      return QuotedText(IntegerText(v.integer));
    case kKindReal:
      return QuotedText(FormatReal(v.real));
    case kKindBool:
      return Text(v.boolean ? "'true'" : "'false'");
    case kKindDate:
      return QuotedText(XmlDateText(v.date));
    default:
      return Text("''");
  }
}

// Type 3 (integer) and 4 (real).
BmStr AsNumber(const BmVariant& v, bool real) {
  // The flag matters only for strings and reals: 2.9 stays 2.9 with it and becomes 2 without. An
  // integer asked for as a real is still written as an integer.
  switch (v.kind) {
    case kKindString:
      return real ? StringAsReal(v.text) : StringAsInteger(v.text);
    case kKindInteger:
      return IntegerText(v.integer);
    case kKindReal:
      return real ? RealLiteral(v.real) : IntegerText(TruncateRealWrapping(v.real));
    case kKindBool:
      return Text(v.boolean ? "1" : "0");
    case kKindDate:
      return SecondsText(v.date);
    default:
      return Text("undefined");
  }
}

// Numbers other than 0 are true. A date has no truth value and gives undefined.
BmStr AsBool(const BmVariant& v) {
  switch (v.kind) {
    case kKindString:
      return StringAsBool(v.text);
    case kKindInteger:
      return Text(v.integer != 0 ? "true()" : "false()");
    case kKindReal:
      return Text(v.real != 0 ? "true()" : "false()");
    case kKindBool:
      return Text(v.boolean ? "true()" : "false()");
    default:
      return Text("undefined");
  }
}

// Numbers are taken as seconds, reals after truncation; a bool has no date and gives undefined.
BmStr AsDate(const BmVariant& v) {
  switch (v.kind) {
    case kKindString:
      return StringAsDate(v.text);
    case kKindInteger:
      return DateFromSeconds(v.integer);
    case kKindReal:
      return DateFromSeconds(TruncateRealWrapping(v.real));
    case kKindDate:
      return DateCall(v.date);
    default:
      return Text("undefined");
  }
}

BmStr ByKind(const BmVariant& v) {
  switch (v.kind) {
    case kKindString:
      return QuotedText(v.text);
    case kKindInteger:
      return IntegerText(v.integer);
    case kKindReal:
      return RealLiteral(v.real);
    case kKindBool:
      return Text(v.boolean ? "true()" : "false()");
    case kKindDate:
      return StrConcat(StrConcatText("date( '", XmlDateText(v.date)), Text("' )"));
    default:
      return BmStr();
  }
}

}  // namespace

BmStr ValueToXQueryLiteral(const BmVariant& value, int32_t target_type) {
  const BmVariant v = value.GetPrimitive();
  if (target_type == 0) return Text("undefined");
  // Null is answered here for each target type but 0, so the converters need no case of their own
  // for it.
  if (target_type == 1 || v.kind == kKindNull) return Text("null()");
  switch (target_type) {
    case 2:
      return AsString(v);
    case 3:
      return AsNumber(v, false);
    case 4:
      return AsNumber(v, true);
    case 5:
      return AsBool(v);
    case 6:
      return AsDate(v);
    default:
      return ByKind(v);
  }
}

BmStr QueryTextAsLogLine(const BmStr& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.length);
  for (uint64_t i = 0; i < text.length; ++i) {
    // Unsigned, because as a negative char a byte from 0x80 up would pass the test for control
    // bytes and index outside kHex. Such bytes, as in UTF-8 text, are copied unchanged.
    const auto c = static_cast<unsigned char>(text.data[i]);
    switch (c) {
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          line += "\\x";
          // The two halves of the byte pick the digits: 0x1b gives kHex[1] and kHex[11], hence
          // \x1b.
          line += kHex[c >> 4];
          line += kHex[c & 15];
        } else {
          line += static_cast<char>(c);
        }
    }
  }
  BmStr out;
  if (!line.empty() && out.AssignBytes(line.data(), line.size()) != 0) return BmStr();
  return out;
}
