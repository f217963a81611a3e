/*
 * Keeps one optional double for an element and converts it from and to text. Text passes through
 * SetFromText, which tidies it in a small buffer for ScanDecimalReal; the result joins plain
 * numbers in SetReal, which applies the form element's checks before storing. IsSet alone tells
 * whether there is a value, since clearing leaves the old number in Value.
 */
#include "elements/xm_real.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "base/ui_text.h"
#include "elements/elem_expr.h"
#include "elements/value_change.h"
#include "forms/xm_form_elem.h"

namespace {

// The C conversion "%lf" in the "C" locale, decimal forms only: leading
// white space and a sign, then digits with an optional point and exponent;
// anything after the number is ignored. "inf", "nan" and hexadecimal
// floats are not numbers here. 3 when no number starts the text.
int ScanDecimalReal(const char* text, double* out) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* sign_end = (*p == '+' || *p == '-') ? p + 1 : p;
  bool starts_number = (*sign_end >= '0' && *sign_end <= '9') ||
                       (*sign_end == '.' && sign_end[1] >= '0' && sign_end[1] <= '9');
  if (!starts_number) return 3;
  if (sign_end[0] == '0' && (sign_end[1] == 'x' || sign_end[1] == 'X')) {
    *out = 0;  // "%lf" in its decimal form stops after the "0"
    return 0;
  }
  // Created once, on first use, so that "." is the decimal point whatever locale the process has
  // set.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  *out = strtod_l(p, &end, c_locale);
  return end == p ? 3 : 0;
}

}  // namespace

XmReal::XmReal(XmFormElem* form_elem, XmElem* parent) : XmElem(form_elem, parent, kFormElemReal) {}

int XmReal::GetValue(BmVariant* out) {
  if (IsSet) {
    out->SetReal(Value);
  } else {
    out->SetNull();
  }
  return 0;
}

int XmReal::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  BmVariant scratch;
  const BmVariant& v = value.Primitive(&scratch);
  switch (v.kind) {
    case kKindNull:
      // NOT-NULL applies to a null value as it does to an empty text.
      if (const BmStr* text = NotNullDefault()) return SetFromText(*text);
      // Clearing an element that is already empty neither marks it modified nor notifies.
      if (IsSet) Clear();
      return 0;
    case kKindString:
      return SetFromText(v.text);
    case kKindInteger:
      return SetReal(static_cast<double>(v.integer));
    case kKindReal:
      return SetReal(v.real);
    default:
      return 3;
  }
}

int XmReal::GetValueStr(BmStr* out) {
  if (!IsSet) {
    out->Free();
    return 0;
  }
  *out = FormatReal(Value, Precision());
  return 0;
}

bool XmReal::HasValue() { return IsSet != 0; }

void XmReal::WriteValueText(TFile* stream, const XmlWriteOptions& /*options*/) {
  if (!IsSet) return;
  stream->WriteCStr(FormatReal(Value, Precision()).Text());
}

int XmReal::SetValueFromText(const BmStr& text) { return SetFromText(text); }

int XmReal::SetFromText(const BmStr& text) {
  const BmStr* source = &text;
  bool assigned = true;
  if (text.length == 0) {
    source = NotNullDefault();
    if (source == nullptr) {
      Clear();
      return 0;
    }
    // A default is not user input, so parentheses around it are not read as a minus sign.
    assigned = false;
  }
  const char* p = source->Text();
  uint64_t n = source->length;
  bool negate = false;
  // "(12,5)" has n = 6; skipping both parentheses leaves "12,5", and the buffer ends up as
  // "-12.5".
  if (assigned && n >= 3 && p[0] == '(' && p[n - 1] == ')') {
    negate = true;
    ++p;
    n -= 2;
  }
  constexpr uint64_t kMaxShortText = 31;
  // Holds 31 characters, an optional minus and the terminating zero. Blanks do not count towards
  // the 31; whatever follows is cut off.
  char short_text[kMaxShortText + 2];
  uint64_t k = 0;
  if (negate) short_text[k++] = '-';
  for (uint64_t i = 0; i < n && k < kMaxShortText + (negate ? 1 : 0); ++i) {
    if (p[i] == ' ') continue;
    // With the blank skipped above, "1 234,5" becomes "1234.5".
    short_text[k++] = p[i] == ',' ? '.' : p[i];
  }
  short_text[k] = 0;
  double number = 0;
  if (int status = ScanDecimalReal(short_text, &number)) return status;
  return SetReal(number);
}

int XmReal::SetReal(double x) {
  // The sign and zero checks see the number as entered, while the restrictions below see the
  // result of the preprocess expression.
  if (x < 0 && !FormElem->settings.num.negativeAllowed) {
    return RaiseUserError(GetUiText("errors.negative_value_prohibited", "").Text());
  }
  if (x == 0 && !FormElem->settings.num.zeroAllowed) {
    return RaiseUserError(GetUiText("errors.zero_value_prohibited", "").Text());
  }
  if (FormElem->preprocessExpr) {
    BmVariant candidate;
    candidate.SetReal(x);
    BmVariant result;
    if (int status = EvalPreprocessExpr(this, candidate, &result)) return status;
    if (int status = result.GetReal(&x)) return status;
  }
  // Built anew because the expression may have replaced x.
  BmVariant candidate;
  candidate.SetReal(x);
  if (int status = CheckRestrictions(candidate)) return status;
  // An equal value keeps a pending mark: nothing clears Modified.
  if (!IsSet || x != Value || std::isnan(x) || std::isnan(Value)) Modified = 1;
  // Stored only after every check has passed, so a refused number leaves the old value and
  // Modified untouched.
  Value = x;
  IsSet = 1;
  NotifyValueChanged(this, nullptr);
  return 0;
}

void XmReal::Clear() {
  Modified = 1;
  IsSet = 0;
  NotifyValueChanged(this, this);
}

int32_t XmReal::Precision() const { return static_cast<int32_t>(FormElem->settings.num.precision); }
