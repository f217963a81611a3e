/*
 * Holds, converts and writes the value of an integer element. Script values and XML text are first
 * turned into a 64-bit integer, and both routes meet in SetInt, which preprocesses, checks, stores
 * and notifies. Null and empty text take the NOT-NULL default through that same route, or clear
 * the element when there is none. IsSet decides whether Value counts, while an on-demand element
 * is read from its expression and ignores both.
 */
#include "elements/xm_integer.h"

#include <cmath>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "base/ui_text.h"
#include "elements/elem_expr.h"
#include "elements/integer_text.h"
#include "elements/value_change.h"
#include "forms/xm_form_elem.h"
#include "util/xml_writer.h"

XmInteger::XmInteger(XmFormElem* form_elem, XmElem* parent)
    : XmElem(form_elem, parent, kFormElemInteger) {}

int XmInteger::GetValue(BmVariant* out) {
  if (FormElem->exprOnDemand) {
    BmVariant result;
    if (int status = EvalOnDemandExpr(this, &result)) return status;
    // Only an integer kind passes, with no conversion: a real 5.0 or a text "5" from the
    // expression raises the error below.
    if (result.kind == kKindInteger || (result.kind == kKindNull && !FormElem->notNull)) {
      *out = result;
      return 0;
    }
    return RaiseError("Invalid on-demand returned data type");
  }
  if (IsSet) {
    out->SetInteger(Value);
  } else {
    out->SetNull();
  }
  return 0;
}

namespace {

// A real truncated toward zero; from 2^63 up to below 2^64 the unsigned bit
// pattern is kept. false for a NaN and values outside both ranges.
bool TruncateReal(double x, int64_t* out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN needs its own test because every ordered comparison with it is false. Converting a double
  // outside the target range is undefined, so the bounds come before the casts.
  if (std::isnan(x) || x >= 2 * kTwo63 || x < -kTwo63) return false;
  if (x >= kTwo63) {
    // For x = 2^63 the difference is 0 and the sum is 2^63, which is stored as the lowest int64_t.
    // Below that, the plain cast turns -2.7 into -2.
    uint64_t bits = static_cast<uint64_t>(x - kTwo63) + (uint64_t{1} << 63);
    *out = static_cast<int64_t>(bits);
  } else {
    *out = static_cast<int64_t>(x);
  }
  return true;
}

}  // namespace

int XmInteger::SetValue(const BmVariant& value) {
  if (int status = CheckWritable()) return status;
  Modified = 1;
  BmVariant scratch;
  // v may refer to scratch, so scratch has to live as long as v.
  const BmVariant& v = value.Primitive(&scratch);
  switch (v.kind) {
    case kKindNull:
      if (const BmStr* text = NotNullDefault()) return SetFromLenientText(*text);
      Clear();
      return 0;
    case kKindString:
      return SetFromLenientText(v.text);
    case kKindInteger:
      return SetInt(v.integer);
    case kKindReal: {
      int64_t truncated = 0;
      if (TruncateReal(v.real, &truncated)) return SetInt(truncated);
      break;
    }
    default:
      break;
  }
  return RaiseError("Unable to assign value to an integer element");
}

// Object and record ids (an element named "id", AUTO-ID, DOC-ID) keep
// their written form whatever their top bit: stored files, the data
// service and clients compare them as written.
bool XmInteger::IsIdElem() const {
  static const uint64_t id_atom = MemberNameTable().InternText("id");
  const FormElemTypeSettings::Number& n = FormElem->settings.num;
  return n.autoId || n.docId || FormElem->name == id_atom;
}

bool XmInteger::HasValue() { return IsSet != 0; }

void XmInteger::WriteValueText(TFile* stream, const XmlWriteOptions& options) {
  if (!IsSet) return;
  BmStr text = FormatElemIntegerText(Value, IsIdElem(), options.ForceDecimal != 0);
  stream->WriteCStr(text.Text());
}

int XmInteger::SetValueFromText(const BmStr& text) {
  // Empty text goes the lenient way, so a NOT-NULL default is applied before clearing is
  // considered.
  if (text.length == 0) return SetFromLenientText(text);
  uint64_t value = 0;
  if (int status = ParseElemIntegerText(text, &value)) return status;
  // The cast keeps the bits: 0xFFFFFFFFFFFFFFFF is stored as -1.
  return SetInt(static_cast<int64_t>(value));
}

int XmInteger::SetFromLenientText(const BmStr& text) {
  const BmStr* source = &text;
  if (text.length == 0) {
    source = NotNullDefault();
    if (source == nullptr) {
      Clear();
      return 0;
    }
  }
  uint64_t value = 0;
  if (int status = ParseLenientIntegerText(*source, &value)) return status;
  return SetInt(static_cast<int64_t>(value));
}

int XmInteger::SetInt(int64_t v) {
  if (FormElem->preprocessExpr) {
    BmVariant candidate;
    candidate.SetInteger(v);
    BmVariant result;
    if (int status = EvalPreprocessExpr(this, candidate, &result)) return status;
    // The expression's result replaces v, so the later checks judge that result: a 5 turned into 0
    // is refused where zero is not allowed.
    if (int status = result.GetInt64(&v)) return status;
  }
  if (v == 0 && !FormElem->settings.num.zeroAllowed) {
    return RaiseUserError(GetUiText("errors.zero_value_prohibited", "").Text());
  }
  BmVariant candidate;
  candidate.SetInteger(v);
  if (int status = CheckRestrictions(candidate)) return status;
  // IsSet is tested too because Value starts at 0: the first 0 assigned to an unset element must
  // still be stored and notified.
  if (IsSet && Value == v) return 0;
  IsSet = 1;
  Value = v;
  Modified = 1;
  // Comes after the store, so code run by the notification reads the new value.
  NotifyValueChanged(this, this);
  return 0;
}

void XmInteger::Clear() { ClearHeldValue(this, &IsSet); }
