/*
 * Builds and copies elements that have no fixed form behind them, derives the URLs a record points
 * to, and decides and applies read protection on records. URL building rests on the id check,
 * which keeps a string id within one path segment. Scripts run here for image URLs and access
 * rules get their names from MakeDocScopeChain, with the element as this object. Access checking
 * and masking are separate steps: EvalElemAccessRule only answers a status, and its caller has to
 * call MaskDeniedRecord.
 */
#include "elements/elem_dynamic.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/bm_url.h"

// A string id becomes a segment of a document URL: text that would step to
// another folder, or start a query or fragment, would name another document.
bool IsSafeIdText(const BmStr& id) {
  // The search goes by length, so a zero byte in the middle is found instead of ending the text
  // early. The loop below refuses its patterns at any position: "a..b" fails, while "a.b" passes.
  if (id.length == 0 || memchr(id.data, 0, id.length) != nullptr) return false;
  for (const char* bad : {"/", "\\", "?", "#", ".."}) {
    if (memmem(id.data, id.length, bad, strlen(bad)) != nullptr) return false;
  }
  return true;
}

int VariantToXmElem(const BmVariant& value, XmElem** out) {
  BmObject* object = nullptr;
  if (int status = value.ToObjectOfClass("XmElem", &object)) return status;
  *out = static_cast<XmElem*>(object);
  return 0;
}

XmElem* NewDynamicElem(XmElem* parent, uint64_t name_atom, int32_t type_code) {
  XmFormElem* f = XmFormElem::New(type_code, nullptr);
  if (f == nullptr) return nullptr;
  f->name = name_atom;
  f->dynamic = true;
  if (type_code == kFormElemInteger || type_code == kFormElemReal) {
    f->settings.num.negativeAllowed = true;
  }
  XmElem* e = Instantiate(f, parent, 1);
  if (e == nullptr) f->Release();  // otherwise the element holds it
  return e;
}

// Makes a deep free-form copy: only name and type are taken from the form element, so a copy of a
// fixed form's element no longer depends on that form. Attributes are carried over only from a
// dynamic source. If an attribute or child cannot be copied, the partial copy is released and null
// is returned.
XmElem* XmElem::CloneDynamic(XmElem* parent) {
  XmElem* copy = NewDynamicElem(parent, FormElem->name, FormElem->type);
  if (copy == nullptr) return nullptr;
  if (FormElem->dynamic && copy->FormElem->dynAttrs.Assign(FormElem->dynAttrs) != 0) {
    copy->Release();
    return nullptr;
  }
  for (uint64_t i = 0; i < Children.count; ++i) {
    XmElem* child = Children.data[i]->CloneDynamic(copy);
    if (child == nullptr || copy->AppendChild(child) != 0) {
      copy->Release();
      return nullptr;
    }
  }
  BmVariant value;
  if (GetValue(&value) != 0) value.SetUndefined();
  (void)copy->SetValue(value);  // a value the copy cannot hold is left out
  return copy;
}

// Climbs to the nearest enclosing form element of type form; without one the answer is 3. A fixed
// image URL is returned as it is, while the text of an expression is parsed with the form's own
// URL as its base.
int XmElem::GetImageUrl(BmUrl* out) {
  XmFormElem* f = FormElem;
  while (f != nullptr && f->type != kFormElemForm) f = f->parent;
  XmForm* form = f != nullptr ? f->AsForm() : nullptr;
  if (form == nullptr) return 3;
  if (!form->imageUrlExpr) {
    *out = form->imageUrl;
    return 0;
  }
  JsEnvironment env;
  BmStr text;
  int status = MakeDocScopeChain(&env, this);
  if (status == 0) status = form->imageUrlExpr->RunToStr(&env, &text);
  if (status != 0) return status;
  return out->Parse(text.Text(), form->url);
}

int XmElem::GetPrimaryObjectUrl(BmUrl* out) {
  XmElem* id = FindChildByName(MemberNameTable().InternText("id"));
  if (id == nullptr) return RaiseError("No 'id' element defined");
  BmVariant value;
  if (int status = id->GetValue(&value)) return status;
  // Integers are accepted with and without the object model, strings only with it. The id "A17"
  // passes there, but "a/b" is refused because it would add a path segment.
  const bool string_id = value.kind == kKindString && ObjectModel && IsSafeIdText(value.text);
  if (value.kind != kKindInteger && !string_id) return RaiseError("Invalid id value");
  const ObjectModelHooks& hooks = GetObjectModelHooks();
  BmStr db_name = hooks.default_db_name != nullptr ? hooks.default_db_name() : BmStr();
  // A string id cannot get here, since string_id requires ObjectModel, so value.integer is the
  // kind that is set.
  if (!ObjectModel) {
    if (hooks.make_old_style_object_url == nullptr) return 3;
    return hooks.make_old_style_object_url(db_name, value.integer, out);
  }
  // A catalog found under the parent form element's name overrides the default database, and this
  // must happen before the type lookup, which uses db_name.
  if (FormElem->parent != nullptr && hooks.find_catalog != nullptr) {
    BmObject* catalog = hooks.find_catalog(FormElem->parent->name);
    if (catalog != nullptr && hooks.catalog_db_name != nullptr) {
      db_name = hooks.catalog_db_name(catalog);
    }
  }
  if (hooks.record_object_type == nullptr || hooks.make_object_doc_url == nullptr) return 3;
  BmStr type_name;
  if (int status = hooks.record_object_type(db_name, this, &type_name)) return status;
  return hooks.make_object_doc_url(db_name, type_name, value, out);
}

int EvalElemAccessRule(XmElem* record, BmObject* user, bool write) {
  if (user == nullptr) return 0;
  const XmFormElem* rule = record->FormElem->ChildByName("OnCheckReadAccess");
  if (rule == nullptr) return 0;
  // A rule that cannot run must not let a reader through.
  if (rule->type != kFormElemMethod || !rule->expr) return 3;
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, record);
  BmVariant user_value;
  user_value.SetObject(user);
  BmVariant access;
  access.SetText(write ? "write" : "read");
  NameAtomTable& names = MemberNameTable();
  // One rule serves reads and writes and tells them apart by accessType. Its return value is
  // dropped: only a failing status denies, so a rule that merely returns false still allows. A
  // failure while the scope is being set up denies as well.
  if (status == 0) status = env.AddVariable(names.InternText("LdsCurUser"), user_value, 0);
  if (status == 0) status = env.AddVariable(names.InternText("accessType"), access, 0);
  if (status == 0) status = rule->expr->RunDiscardResult(&env);
  return status;
}

void MaskDeniedRecord(XmElem* record) {
  const uint64_t id_atom = MemberNameTable().InternText("id");
  for (uint64_t i = 0; i < record->Children.count; ++i) {
    XmElem* child = record->Children.data[i];
    if (child->NameAtom() == id_atom || child->FormElem->allAccess) continue;
    (void)ClearElem(child);  // a read-only child keeps its value
  }
  // The mask is written after the loop, because the display element may be one of the children
  // just emptied and would lose the "xxxx" otherwise. A display value that is no element gets no
  // mask but is still released.
  BmVariant name;
  if (record->GetPrimaryDispValue(&name) != 0) return;
  XmElem* shown = nullptr;
  int status = VariantToXmElem(name, &shown);
  if (status == 0) {
    BmVariant masked;
    masked.SetText("xxxx");
    (void)shown->SetValue(masked);  // the error stays for callers that care
  }
  ReleaseValueObject(name);
}
