/*
 * Resolves an element's value to the record it is a key of, and turns such records into display
 * text. The foreignArray expression yields a collection, which is scanned when it is an element
 * array and asked through FindByKey otherwise; the display-name expressions then run with the
 * found record as scope. Status 4 from a scan means that no record has the key, and the failedElem
 * fallback is tried on that status alone. Found records carry a reference for the caller, except
 * those from FindInRecursiveArray, which are borrowed.
 */
#include "elements/elem_foreign.h"

#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"

namespace {

// A parent chain longer than this is taken for a cycle.
constexpr int kMaxHierDepth = 64;

bool IsElementArray(BmObject* object) { return object->IsClass("XmElem"); }

// The record's key element: its PRIMARY-KEY child, or the record itself.
XmElem* KeyElementOf(XmElem* record) {
  const uint64_t key = record->FormElem->primaryKey;
  return key == 0 ? record : record->FindChildByName(key);
}

// Compares the element itself as an object value, where ValueMatches compares what GetValue reads
// from it. The variant only borrows the element, so nothing is released.
bool KeyMatches(XmElem* key_element, const BmVariant& key) {
  BmVariant held;
  held.SetObject(key_element);
  return held.Equals(key);
}

bool ValueMatches(XmElem* key_element, const BmVariant& key) {
  BmVariant value;
  if (key_element->GetValue(&value) != 0) value.SetUndefined();
  return value.Equals(key);
}

// The array's scan: match decides, a missing key child is passed over or
// (strict) ends the search with 3.
int Scan(XmElem* array, const BmVariant& key, bool (*match)(XmElem*, const BmVariant&), bool strict,
         XmElem** out) {
  const bool recursive = array->FormElem->recursive;
  for (uint64_t i = 0; i < array->Children.count; ++i) {
    XmElem* record = array->Children.data[i];
    XmElem* key_element = KeyElementOf(record);
    if (key_element == nullptr) {
      if (strict) return 3;
      continue;
    }
    if (match(key_element, key)) {
      *out = record;
      return 0;
    }
    if (!recursive) continue;
    // A nested copy of a recursive array bears the array's own name. A record is tried before its
    // nested records, and those before its next sibling: with A holding A1, followed by B, the
    // order is A, A1, B.
    XmElem* nested = record->FindChildByName(array->NameAtom());
    if (nested == nullptr) continue;
    int status = Scan(nested, key, match, strict, out);
    // Only 4 lets the scan go on to the next record; a hit or a strict 3 from below ends the whole
    // search.
    if (status != 4) return status;
  }
  return 4;
}

// A run of code to an object in the chain of scope (or of no element).
int RunToObjectIn(const FormExpr* code, XmElem* scope, BmObject** out) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, scope);
  if (status == 0) status = code->RunToObject(&env, out);
  return status;
}

int RunIn(const FormExpr* code, XmElem* scope, BmVariant* out) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, scope);
  if (status == 0) status = code->Run(&env, out);
  return status;
}

// " » " with two blanks each side, in the process code page.
BmStr HierSeparator() {
  static const char16_t kSign[] = u"  \u00BB  ";
  BmStr text;
  WideToCodePage(ProcessCodePage, kSign, -1, &text);
  return text;
}

}  // namespace

int ScanForeignArray(XmElem* array, const BmVariant& key, XmElem** out) {
  int status = Scan(array, key, &KeyMatches, false, out);
  if (status == 0) (*out)->AddRef();
  return status;
}

int FindInRecursiveArray(XmElem* array, const BmVariant& key, XmElem** out) {
  return Scan(array, key, &ValueMatches, true, out);
}

int FindForeignArrayElem(BmObject* array, const BmVariant& key, XmElem** out, bool fallback) {
  if (IsElementArray(array)) {
    auto* elements = static_cast<XmElem*>(array);
    int status = ScanForeignArray(elements, key, out);
    const FormExpr* failed = elements->FormElem->failedElem.get();
    if (status != 4 || !fallback || failed == nullptr) return status;
    BmObject* object = nullptr;
    if (int run = RunToObjectIn(failed, elements, &object)) return run;
    // An expression that answers some other object counts as finding nothing, and its reference is
    // dropped here.
    if (!object->IsClass("XmElem")) {
      object->Release();
      return 4;
    }
    *out = static_cast<XmElem*>(object);
    return 0;
  }
  BmObject* found = nullptr;
  int status = array->FindByKey(key, 0, &found);
  if (status == 0) {
    // A successful FindByKey may still bring no object, or one that is no element; neither can be
    // handed out as a record.
    if (found == nullptr || !found->IsClass("XmElem")) {
      if (found != nullptr) found->Release();
      return 3;
    }
    *out = static_cast<XmElem*>(found);
    return 0;
  }
  auto record_form = GetObjectModelHooks().catalog_record_form;
  if (!ObjectModel || !fallback || record_form == nullptr) return status;
  XmFormElem* form_elem = record_form(array);
  if (form_elem == nullptr) return status;
  // Any failed status of FindByKey can lead here, not just 4. The new record has no parent and is
  // marked modified.
  XmElem* fresh = Instantiate(form_elem, nullptr, 1);
  if (fresh == nullptr) return 5;
  *out = fresh;
  return 0;
}

int XmElem::EvalForeignArray(BmObject** out) {
  const FormExpr* code = FormElem->foreignArray.get();
  if (code == nullptr) return RaiseError("Foreign array not defined");
  // Scope object and this are the parent, not the element; without a parent no element joins the
  // chain.
  return RunToObjectIn(code, Parent, out);
}

int XmElem::GetForeignCatalog(BmObject** out) {
  BmObject* array = nullptr;
  if (int status = EvalForeignArray(&array)) return status;
  BmVariant name;
  // Answering to ObjectName is the test for a catalog; the value itself is dropped.
  int status = array->GetProperty(MemberNameTable().InternText("ObjectName"), &name);
  ReleaseValueObject(name);
  // The catalog stays owned by its database.
  array->Release();
  if (status != 0) return RaiseError("Foreign array is not a catalog");
  *out = array;
  return 0;
}

int XmElem::FindForeignElem(XmElem** out, bool fallback) {
  BmObject* array = nullptr;
  if (int status = EvalForeignArray(&array)) return status;
  BmVariant key;
  if (GetValue(&key) != 0) key.SetUndefined();
  int status = FindForeignArrayElem(array, key, out, fallback);
  array->Release();
  return status;
}

// Gives the expression's result or the child called name, the latter as an object with a reference
// added, so callers finish with ReleaseValueObject.
int XmElem::GetPrimaryDispValue(BmVariant* out) {
  if (const FormExpr* code = FormElem->primaryDispName.get()) return RunIn(code, this, out);
  XmElem* name = FindChildByName(MemberNameTable().InternText("name"));
  if (name == nullptr) return RaiseError("Primary display name not defined");
  name->AddRef();
  out->SetObject(name);
  return 0;
}

namespace {

int PrimaryDispText(XmElem* record, BmStr* out) {
  BmVariant value;
  if (int status = record->GetPrimaryDispValue(&value)) return status;
  *out = value.ToStr();
  ReleaseValueObject(value);
  return 0;
}

}  // namespace

int XmElem::GetExternalDispValue(BmVariant* out) {
  if (const FormExpr* code = FormElem->externalDispName.get()) return RunIn(code, this, out);
  const XmFormElem* top = FormElem->parent;
  XmForm* form = top != nullptr && top->parent != nullptr ? top->parent->AsForm() : nullptr;
  // The path form is only for a record directly under the top element of a hierarchical catalog
  // form; others get the plain primary name.
  const bool hier =
      form != nullptr && form->catalog && form->hier && form->hierDispNames && form->topElem == top;
  if (!hier) return GetPrimaryDispValue(out);
  auto find_catalog = GetObjectModelHooks().find_catalog;
  BmObject* catalog = find_catalog != nullptr ? find_catalog(top->name) : nullptr;
  if (catalog == nullptr) return 3;
  BmStr text;
  if (int status = PrimaryDispText(this, &text)) return status;
  const uint64_t parent_id =
      form->parentIdElem != 0 ? form->parentIdElem : MemberNameTable().InternText("parent_id");
  const BmStr separator = HierSeparator();
  Ref<XmElem> current = Ref<XmElem>::Share(this);
  // Each step puts one ancestor's name in front: for C under B under A, text grows from C to B » C
  // to A » B » C. A missing or empty link or a failed lookup ends the walk and keeps the path so
  // far; a cycle ends after 64 steps.
  for (int step = 0; step < kMaxHierDepth; ++step) {
    XmElem* link = current->FindChildByName(parent_id);
    if (link == nullptr || !link->HasValue()) break;
    BmVariant key;
    if (link->GetValue(&key) != 0) break;
    XmElem* parent = nullptr;
    // No fallback here, so a parent id without a record cannot bring a newly made one into the
    // path.
    if (FindForeignArrayElem(catalog, key, &parent, false) != 0) break;
    // Adopt takes over the reference that the search returned, and the assignment lets go of the
    // previous record.
    current = Ref<XmElem>::Adopt(parent);
    BmStr name;
    if (int status = PrimaryDispText(parent, &name)) return status;
    text = StrConcat(StrConcat(name, separator), text);
  }
  out->SetString(std::move(text));
  return 0;
}

int XmElem::GetForeignDispName(BmStr* out) {
  // Checked up front because the lookup below turns its failures into text with status 0.
  if (!FormElem->foreignArray) return RaiseError("Foreign array not defined");
  const bool has_value = HasValue();
  XmElem* record = nullptr;
  if (FindForeignElem(&record, has_value) != 0) {
    if (has_value) {
      BmStr value;
      GetValueText(&value);
      *out = StrConcatText("??? ", value);
    } else {
      out->Free();
    }
    return 0;
  }
  int status = 0;
  if (const FormExpr* code = FormElem->foreignDispName.get()) {
    JsEnvironment env;
    // The expression runs with the found record as this, not the element that holds the key.
    status = MakeDocScopeChain(&env, record);
    if (status == 0) status = code->RunToStr(&env, out);
  } else {
    BmVariant value;
    status = record->GetExternalDispValue(&value);
    if (status == 0) *out = value.ToStr();
    ReleaseValueObject(value);
  }
  record->Release();
  return status;
}
