/*
 * Reads, stores, parses and writes one optional boolean, kept as the pair IsSet and Value. Script
 * values enter through SetValue and text through ParseText; accepted input ends in SetBool, which
 * stores it, or in Clear, which empties the element. The two entry points call each other: null is
 * sent on as the DEFAULT text, and empty text comes back as null. Under nullFalse a false is held
 * as no value, and GetValue turns that back into false.
 */
#include "elements/xm_bool.h"

#include <cstring>

#include "base/raise_error.h"
#include "base/t_file.h"
#include "elements/elem_expr.h"
#include "elements/value_change.h"
#include "forms/xm_form_elem.h"

namespace {

// The length is compared first, so memcmp stays inside both texts. The match is exact: "True" and
// "1 " do not match.
bool TextIs(const BmStr& text, const char* word) {
  return text.length == strlen(word) && memcmp(text.Text(), word, text.length) == 0;
}

}  // namespace

XmBool::XmBool(XmFormElem* form_elem, XmElem* parent) : XmElem(form_elem, parent, kFormElemBool) {}

int XmBool::GetValue(BmVariant* out) {
  const bool null_false = FormElem->settings.boolean.nullFalse;
  if (FormElem->exprOnDemand) {
    // The expression's result is answered directly; IsSet and Value are not read on this path.
    BmVariant result;
    if (int status = EvalOnDemandExpr(this, &result)) return status;
    if (result.kind == kKindBool ||
        (result.kind == kKindNull && !FormElem->notNull && !null_false)) {
      *out = result;
      return 0;
    }
    return RaiseError("Invalid on-demand returned data type");
  }
  if (IsSet) {
    out->SetBool(Value != 0);
  } else if (null_false) {
    out->SetBool(false);
  } else {
    out->SetNull();
  }
  return 0;
}

int XmBool::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  BmVariant scratch;
  const BmVariant& v = value.Primitive(&scratch);
  switch (v.kind) {
    case kKindNull:
      // This cannot loop: NotNullDefault answers only non-empty text, and ParseText comes back
      // here only for empty text.
      if (const BmStr* text = NotNullDefault()) return ParseText(*text);
      Clear();
      return 0;
    case kKindBool:
      if (!v.boolean && FormElem->settings.boolean.nullFalse) {
        BmVariant null_value;
        null_value.SetNull();
        return SetValue(null_value);
      }
      return SetBool(v.boolean != 0);
    case kKindInteger:
      if (v.integer == 0 || v.integer == 1) return SetBool(v.integer == 1);
      return 3;
    case kKindString:
      return ParseText(v.text);
    default:
      return 3;
  }
}

bool XmBool::HasValue() { return IsSet != 0; }

void XmBool::WriteValueText(TFile* stream, const XmlWriteOptions& /*options*/) {
  if (IsSet) stream->WriteCStr(Value ? "1" : "0");
}

int XmBool::SetValueFromText(const BmStr& text) { return ParseText(text); }

int XmBool::ParseText(const BmStr& text) {
  if (text.length == 0) {
    BmVariant null_value;
    null_value.SetNull();
    return SetValue(null_value);
  }
  if (TextIs(text, "1") || TextIs(text, "true")) return SetBool(true);
  if (TextIs(text, "0") || TextIs(text, "false")) return SetBool(false);
  return 3;
}

int XmBool::SetBool(bool b) {
  if (b || !FormElem->settings.boolean.nullFalse) {
    // Without a value even false is a change: IsSet 0 with b false goes on to store 0 and notify.
    if (IsSet && (Value != 0) == b) return 0;
    Modified = 1;
    IsSet = 1;
    Value = b ? 1 : 0;
    NotifyValueChanged(this, this);
    return 0;
  }
  Clear();
  return 0;
}

void XmBool::Clear() { ClearHeldValue(this, &IsSet); }
