// The attribute methods of form elements over their extra attributes, and
// XmFormElemAttrSetter. Names match by their bytes, except in
// GetOptIntegerAttr, GetBoolAttr and GetOptBoolAttr, which ignore ASCII
// case. The list is read and changed under the form's definition lock;
// code of an attribute ("##" segments, EvalCodeAttr) runs after the lock is
// released and never for a restricted caller.
#include <new>
#include <string_view>

#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/form_load_env.h"
#include "forms/xm_form_elem.h"
#include "forms/xm_form_elem_attr_setter.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"
#include "util/ui_language_hooks.h"

namespace {

// The value of the first pair with exactly that name, copied under the lock.
bool FindExact(XmFormElem* f, const BmStr& name, BmStr* value) {
  FormReadGuard guard(f);
  const NameValuePair* pair = f->extraAttrs.FindExact(View(name));
  // When the name is absent, *value keeps what it held, so callers must look at the result first.
  if (pair == nullptr) return false;
  *value = pair->value;
  return true;
}

// The element's file and line as the error's "SourceInfo".
int WithSourceInfo(XmFormElem* f, int status) {
  return AddErrorParamText(status, "SourceInfo",
                           FormatSourcePosition(f->sourcePos.source, f->sourcePos.line).Text());
}

int RaiseMissing(XmFormElem* f, const BmStr& name) {
  return WithSourceInfo(f, RaiseError(StrConcatText("Required attribute is missing: ", name)));
}

// The default argument itself (an object with a reference of its own), or
// undefined.
int CopyDefault(VariantArray* args, BmVariant* out) {
  // The default is the second argument of the script call. With only a name given, a missing
  // attribute reads as undefined.
  if (args->count < 2) return SetUndefinedResult(out);
  *out = *args->data[1];
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

int GetAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  // 16 answers a call with too few arguments; the test must come before data[0] is read.
  if (args->count < 1) return 16;
  const BmStr name = args->data[0]->ToStr();
  BmStr value;
  if (!FindExact(AsFormElem(o), name, &value)) return RaiseMissing(AsFormElem(o), name);
  out->SetString(std::move(value));
  return 0;
}

int GetOptAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  BmStr value;
  // Only a missing attribute gives the default: with a default of 5, an attribute present with
  // empty text still gives the empty text.
  if (!FindExact(AsFormElem(o), args->data[0]->ToStr(), &value)) return CopyDefault(args, out);
  out->SetString(std::move(value));
  return 0;
}

// A UI text: the application's translation (or the "lang-en:" text), then
// the "##" code segments expanded; code runs in the application scope, so
// a restricted caller is refused.
int GetOptUiAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  BmStr value;
  if (!FindExact(f, name, &value)) return CopyDefault(args, out);
  const UiLanguageHooks& hooks = GetUiLanguageHooks();
  // Both hooks may be unset, so each is tested before it is used, and without loaded texts the
  // attribute's own value goes on unchanged.
  const bool translating = hooks.ui_texts_loaded != nullptr && hooks.ui_texts_loaded() &&
                           hooks.find_ui_text_value != nullptr;
  // A text with "##" segments skips the translation lookup and goes straight to the expansion
  // below.
  if (translating && View(value).find("##") == std::string_view::npos) {
    BmStr english;
    // For the name "title" this reads the attribute "lang-en:title". When that is absent the hook
    // below gets an empty English text, and has_english keeps this empty text from replacing the
    // value.
    const bool has_english = FindExact(f, StrConcatText("lang-en:", name), &english);
    BmStr translated;
    if (hooks.find_ui_text_value(value, english, &translated)) {
      value = std::move(translated);
    } else if (has_english) {
      value = std::move(english);
    }
  }
  // Tested again because the translated or English text put in above may hold "##" segments of its
  // own. FindExact has already released the definition lock, so the code runs without it.
  if (View(value).find("##") != std::string_view::npos) {
    BmStr expanded;
    if (int status = ExpandHashCodeExprs(value, FormCallPosition(), &expanded)) return status;
    value = std::move(expanded);
  }
  out->SetString(std::move(value));
  return 0;
}

int GetOptUrlAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  BmStr value;
  // The default is returned as given; it is not parsed as a URL.
  if (!FindExact(f, args->data[0]->ToStr(), &value)) return CopyDefault(args, out);
  BmUrl url;
  // The element's source file is passed as the base URL, so the attribute is read relative to the
  // form that declared it.
  if (int status = url.Parse(value.Text(), BmUrl::FromAtom(f->sourcePos.source))) return status;
  out->SetString(url.ToText());
  return 0;
}

int GetOptIntegerAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  int32_t value = 0;
  bool absent = false;
  int status = 0;
  {
    // The block ends the read lock before an error is completed or a result is set.
    FormReadGuard guard(f);
    status = f->extraAttrs.GetOptInt(View(name), &value, &absent);
  }
  if (status != 0) return WithSourceInfo(f, status);
  if (absent) return SetUndefinedResult(out);
  // The 32-bit value is widened without its sign: -1 in the list comes out as 4294967295.
  out->SetInteger(static_cast<int64_t>(static_cast<uint32_t>(value)));
  return 0;
}

// An attribute present without text counts as true. The comparison is exact, so "0", "yes" and
// "TRUE" are all false.
bool BoolText(std::string_view value) { return value.empty() || value == "1" || value == "true"; }

int GetBoolAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  bool fallback = false;
  if (args->count >= 2) {
    // The default is converted before the lookup, so an unusable second argument fails the call
    // even when the attribute exists.
    if (int status = args->data[1]->ToBool(&fallback)) {
      return RaiseErrorWithInner("Invalid argument #2", status);
    }
  }
  const BmStr name = args->data[0]->ToStr();
  bool result = fallback;
  {
    FormReadGuard guard(f);
    // The pair belongs to the list and is read only while the guard is held. A present value
    // overrides the default completely: "no" gives false even with a default of true.
    if (const NameValuePair* pair = f->extraAttrs.Find(View(name)))
      result = BoolText(View(pair->value));
  }
  out->SetBool(result);
  return 0;
}

int GetOptBoolAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  bool value = false;
  bool absent = false;
  int status = 0;
  {
    FormReadGuard guard(f);
    // Unlike GetBoolAttr, this reading can fail, and it reports absence separately so that the
    // script can tell undefined from false.
    status = f->extraAttrs.GetOptBool(View(name), &value, &absent);
  }
  if (status != 0) return WithSourceInfo(f, status);
  if (absent) return SetUndefinedResult(out);
  out->SetBool(value);
  return 0;
}

// The attribute's text once it is known to compile.
int CodeAttr(BmObject* o, VariantArray* args, BmVariant* out, bool optional) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  BmStr value;
  // The optional flag matters only for absence; a text that does not parse fails in both variants.
  if (!FindExact(f, name, &value))
    return optional ? SetUndefinedResult(out) : RaiseMissing(f, name);
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(value, f->sourcePos, &tree)) return status;
  // The tree served only as a check, and the caller receives the source text.
  JsSyntaxNode::Delete(tree);
  out->SetString(std::move(value));
  return 0;
}
int GetCodeAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return CodeAttr(o, args, out, false);
}
int GetOptCodeAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return CodeAttr(o, args, out, true);
}

// The objects of a JsArray argument appended as scope objects.
int AppendScopeObjects(const BmVariant& value, JsEnvironment* env) {
  BmObject* array = nullptr;
  if (int status = value.ToObject(&array)) return status;
  if (!array->IsClass("JsArray")) return RaiseError("Argument is not a JavaScript array");
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant entry;
    if (int status = array->GetElemByIndex(i, &entry)) return status;
    if (entry.kind != kKindObject || entry.object == nullptr) {
      return RaiseError("Array entry is not an object");
    }
    // Objects are appended in array order. When a later entry is refused, the earlier ones stay in
    // the environment, which EvalCodeAttr frees on failure too.
    if (int status = env->scopeObjects.Append(entry.object)) return status;
  }
  return 0;
}

int EvalCodeAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmFormElem* f = AsFormElem(o);
  JsEnvironment env;
  int status = InitFormLoadEnvironment(&env);
  const BmStr name = args->data[0]->ToStr();
  BmStr code;
  // Each step runs only while status is 0, instead of returning early, so that the tree and the
  // environment are released at the end on every path from here.
  if (status == 0 && !FindExact(f, name, &code)) status = RaiseMissing(f, name);
  if (status == 0 && args->count >= 2) status = AppendScopeObjects(*args->data[1], &env);
  JsSyntaxNode* tree = nullptr;
  if (status == 0) status = ParseScript(code, f->sourcePos, &tree);
  if (status == 0) status = tree->Run(&env, out);
  // The tree is still null here when a step before the parse failed.
  JsSyntaxNode::Delete(tree);
  env.Free();
  return status;
}

int Attr(BmObject* o, VariantArray* args, JsEnvironment* caller, BmVariant* out) {
  if (args->count < 1) return 16;
  auto* setter = new (std::nothrow)
      XmFormElemAttrSetter(AsFormElem(o), args->data[0]->ToStr(), RestrictedCaller(caller));
  if (setter == nullptr) return 5;
  out->SetObject(setter);
  return 0;
}

int AddAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  XmFormElem* f = AsFormElem(o);
  const BmStr name = args->data[0]->ToStr();
  const BmStr value = args->data[1]->ToStr();
  if (!IsValidElemName(name)) return RaiseInvalidElemName();
  FormWriteGuard guard(f);
  // No existing pair is looked for: adding a name twice keeps both pairs, and exact lookups go on
  // answering the first.
  if (f->extraAttrs.AppendPair(View(name), View(value)) == nullptr) return 5;
  return SetUndefinedResult(out);
}

// Sets the first pair of the name, appending one when there is none.
int PutExtraAttr(XmFormElem* f, const BmStr& name, const BmStr& value) {
  if (!IsValidElemName(name)) return RaiseInvalidElemName();
  FormWriteGuard guard(f);
  // Search and append share one write lock, so two threads setting the same new name cannot both
  // find it missing and append it twice. Further pairs of the same name are left as they are.
  if (NameValuePair* pair = f->extraAttrs.FindExact(View(name))) {
    pair->value = value;
    return 0;
  }
  return f->extraAttrs.AppendPair(View(name), View(value)) != nullptr ? 0 : 5;
}

int SetAttr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 2) return 16;
  // Empty text is stored as an empty value here, whereas XmFormElemAttrSetter removes the
  // attribute for it.
  if (int status = PutExtraAttr(AsFormElem(o), args->data[0]->ToStr(), args->data[1]->ToStr())) {
    return status;
  }
  return SetUndefinedResult(out);
}

// The refused rows are those that run attribute code or change the list. Attr stays open because
// the object it returns can also be used for reading and refuses restricted writes itself.
constexpr MemberRow kAttrMethods[] = {
    {"GetAttr", GetAttr},
    {"GetOptAttr", GetOptAttr},
    {"GetOptUiAttr", GetOptUiAttr, kRefusedForRestricted},
    {"GetOptUrlAttr", GetOptUrlAttr},
    {"GetOptIntegerAttr", GetOptIntegerAttr},
    {"GetBoolAttr", GetBoolAttr},
    {"GetOptBoolAttr", GetOptBoolAttr},
    {"GetCodeAttr", GetCodeAttr},
    {"GetOptCodeAttr", GetOptCodeAttr},
    {"EvalCodeAttr", EvalCodeAttr, kRefusedForRestricted},
    {"Attr", Attr},
    {"AddAttr", AddAttr, kRefusedForRestricted},
    {"SetAttr", SetAttr, kRefusedForRestricted},
};

}  // namespace

// The counted reference keeps the element alive as long as a script holds this object. Only the
// name is stored, so each access searches the list afresh and sees changes made in between.
XmFormElemAttrSetter::XmFormElemAttrSetter(XmFormElem* element, BmStr name, bool restricted)
    : element_(Ref<XmFormElem>::Share(element)), name_(std::move(name)), restricted_(restricted) {}

int XmFormElemAttrSetter::GetValue(BmVariant* out) {
  BmStr value;
  // A missing attribute and an empty one read the same here.
  out->SetString(FindExact(element_.get(), name_, &value) ? std::move(value) : BmStr::FromText(""));
  return 0;
}

int XmFormElemAttrSetter::SetValue(const BmVariant& value) {
  // Either condition is enough: an object made by a restricted caller stays read-only whoever uses
  // it later, and one made by an unrestricted caller is still refused while the current caller is
  // restricted.
  if (restricted_ || RestrictedCaller(nullptr)) return kStatusRestricted;
  const BmStr text = value.ToStr();
  // Non-empty text sets the attribute under PutExtraAttr's own lock; empty text goes on to remove
  // it.
  if (text.length != 0) return PutExtraAttr(element_.get(), name_, text);
  FormWriteGuard guard(element_.get());
  NameValueList& list = element_->extraAttrs;
  for (uint64_t i = 0; i < list.pairs.count; ++i) {
    if (View(list.pairs.data[i]->name) == View(name_)) {
      // Only the first match goes, and the loop stops since removal shifts the later indexes. With
      // two pairs named "a", the second becomes the one that is read next. Finding none is still
      // success.
      list.pairs.RemoveAt(i);
      break;
    }
  }
  return 0;
}

void RegisterXmFormElemAttrMethods() {
  InsertMemberRows(&XmFormElemMethodTable, kAttrMethods, &XmFormElemRestrictedMembers);
}
