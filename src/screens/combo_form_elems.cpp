// The form elements of a combo form: one per data element of the top
// element's subtree, typed and set up as the ordinary form reader would.
#include <cmath>
#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "forms/xm_form.h"
#include "screens/combo_form_loader.h"
#include "screens/combo_node.h"
#include "util/global_settings.h"

namespace {

// An alt is stored as a bool like any other; kinds without a case of their own, the record among
// them, become records.
int32_t FormElemTypeOf(int32_t kind) {
  switch (kind) {
    case kComboString:
      return kFormElemString;
    case kComboInteger:
      return kFormElemInteger;
    case kComboReal:
      return kFormElemReal;
    case kComboBool:
    case kComboAlt:
      return kFormElemBool;
    case kComboDate:
      return kFormElemDate;
    case kComboMethod:
      return kFormElemMethod;
    default:
      return kFormElemRecord;
  }
}

// Only the presence of the setting counts, not its value.
bool ApplicationModuleMode() { return GlobalSettings.GetValue("APPLICATION-MODULE") != nullptr; }

// Needs elem->type to be set already, since the not-null rule depends on it.
void CopyCommonProperties(const ComboNodeData& d, XmFormElem* elem) {
  elem->name = d.name;
  elem->temp = d.temp;
  // An integer with a default is made not-null even without NOT-NULL: DEFAULT="5" does so on an
  // integer but not on a real.
  elem->notNull = d.notNull || (elem->type == kFormElemInteger && !d.defaultValue.IsEmpty());
  elem->multiplicity = d.multiplicity;
  elem->optional = d.optional;
  elem->exportIgnoreExistReq = d.exportIgnoreExistReq;
  elem->attrElem = d.attribute;
  elem->exprShowErrors = d.exprShowErrors;
  elem->expr = d.exprs[kComboExpr];
  elem->exprInit = d.exprs[kComboExprInit];
  elem->preprocessExpr = d.exprs[kComboPreprocessExpr];
  elem->existReq = d.exprs[kComboExistReq];
  elem->foreignArray = d.exprs[kComboForeignArray];
  elem->updateAction = d.exprs[kComboTrigger];
  elem->defaultValue = d.defaultValue;
  elem->title = d.title;
}

// Must follow CopyCommonProperties, because the string case looks at elem->foreignArray.
void SetTypeProperties(const ComboNodeData& d, XmFormElem* elem) {
  FormElemTypeSettings& s = elem->settings;
  switch (elem->type) {
    case kFormElemString: {
      s.str.alphaNum = false;
      s.str.html = false;
      s.str.multiline = d.multiline;
      s.str.binary = d.binary;
      s.str.url = d.urlSubtype;
      s.str.maxLen = 0;
      // In this mode a string with a foreign array gets 63 and a plain one 255. A binary, code,
      // multi-line or large string without a foreign array stays at 0, as does any string outside
      // the mode.
      if (ApplicationModuleMode()) {
        if (elem->foreignArray) {
          s.str.maxLen = 63;
        } else if (!s.str.binary && !s.str.code && !s.str.multiline && !s.str.large) {
          s.str.maxLen = 255;
        }
      }
      break;
    }
    case kFormElemInteger:
    case kFormElemReal:
      // Only a real uses the precision read from the tag; an integer takes RealPrecision.
      s.num.precision = static_cast<uint64_t>(elem->type == kFormElemInteger ? RealPrecision
                                                                              : d.precision);
      s.num.negativeAllowed = true;
      s.num.zeroAllowed = true;
      s.num.autoId = false;
      break;
    case kFormElemDate:
      s.date.timeMode = kTimeWithoutTime;
      s.date.abstractTime = false;
      s.date.localTime = false;
      break;
    default:
      break;
  }
}

// "UI:WIDTH" for a string of a width in "zr" or "%", in application-module
// mode: the whole number with its unit.
int AddWidthAttr(const ComboNodeData& d, XmFormElem* elem) {
  if (!ApplicationModuleMode() || elem->type != kFormElemString) return 0;
  const char* unit = d.width.kind == kMeasureZr ? "zr" : d.width.kind == kMeasurePercent ? "%" : nullptr;
  if (unit == nullptr) return 0;
  const double whole = std::trunc(static_cast<double>(d.width.value));
  // Zero, negative and NaN widths fail the comparison and give 0. The cap is applied before the
  // cast, since converting a double too large for the integer type is undefined. A width of 12.75
  // in "zr" comes out as "12zr".
  const uint64_t number = whole > 0 ? static_cast<uint64_t>(std::fmin(whole, 4294967295.0)) : 0;
  const std::string value = std::to_string(number) + unit;
  return elem->extraAttrs.AppendPair("UI:WIDTH", value) != nullptr ? 0 : 5;
}

// The first child of a multi-line string: its rich-text kind.
int AddRichTextType(XmFormElem* elem) {
  XmFormElem* child = XmFormElem::New(kFormElemString, elem);
  if (child == nullptr) return 5;
  child->name = MemberNameTable().InternText("rich_text_type");
  child->optional = true;
  child->settings.str.alphaNum = false;
  child->settings.str.html = false;
  child->settings.str.binary = false;
  // Until the append succeeds the new child is still this function's to release.
  if (int status = elem->AppendChild(child)) {
    child->Release();
    return status;
  }
  return 0;
}

}  // namespace

// Walks the tree from the top element, with the form itself as the first parent. A node that is
// not a data element ends its branch: nothing below it gets a form element. Elements appended
// before a failure stay in the parent.
int BuildComboFormElems(const ComboNode& node, XmFormElem* parent) {
  const ComboNodeData& d = node.data;
  if (!d.dataElem || d.kind > kComboMethod) return 0;
  XmFormElem* elem = XmFormElem::New(FormElemTypeOf(d.kind), parent);
  if (elem == nullptr) return 5;
  if (int status = parent->AppendChild(elem)) {
    elem->Release();
    return status;
  }
  // True only for the outermost call, since the recursion passes elements as parents.
  if (parent->type == kFormElemForm) parent->AsForm()->topElem = elem;
  CopyCommonProperties(d, elem);
  SetTypeProperties(d, elem);
  if (int status = AddWidthAttr(d, elem)) return status;
  // Done before the loop over the children, which is what makes the rich-text kind the first
  // child.
  if (elem->type == kFormElemString && d.multiline) {
    if (int status = AddRichTextType(elem)) return status;
  }
  for (const auto& child : node.children) {
    if (int status = BuildComboFormElems(*child, elem)) return status;
  }
  return 0;
}
