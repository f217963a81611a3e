// The built-in script properties of elements and the member registration.

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "elem_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_foreign.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml.h"
#include "elements/element_settings.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "elements/xm_string.h"
#include "forms/form_definition_guard.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "util/bm_url.h"
#include "util/xml_writer.h"

namespace {

// An unchecked cast. It relies on these functions being called only through XmElem's own member
// tables, which RegisterXmElemMembers fills.
XmElem* E(BmObject* object) { return static_cast<XmElem*>(object); }

// Returns 0 so that a getter can set its result and report success in a single return.
int SetBool(BmVariant* out, bool value) {
  out->SetBool(value);
  return 0;
}
// The text is taken by value and moved on, so a caller may pass a temporary or give up its own
// string with std::move.
int SetText(BmVariant* out, BmStr text) {
  out->SetString(std::move(text));
  return 0;
}
int SetUrl(BmVariant* out, const BmUrl& url) { return SetText(out, url.ToText()); }

// The position of element among its parent's children.
uint64_t PositionInParent(const XmElem* element) {
  // The element must have a parent; callers test that first. The search is linear, and an element
  // missing from the list gives the count, which is not a valid index.
  const TArray<XmElem*>& siblings = element->Parent->Children;
  for (uint64_t i = 0; i < siblings.count; ++i) {
    if (siblings.data[i] == element) return i;
  }
  return siblings.count;
}

XmElem* DocOf(XmElem* element) {
  // The walk begins with the element itself, so a document element returns itself. A tree without
  // a form-type element at its top gives null.
  for (XmElem* e = element; e != nullptr; e = e->Parent) {
    if (e->FormElem->type == kFormElemForm) return e;
  }
  return nullptr;
}

// --- Names and form data.
int GetName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // SetName can change the name of a dynamic form element under the write guard, so the name is
  // read under the read guard.
  FormReadGuard guard(E(o)->FormElem);
  return SetText(out, E(o)->Name());
}
int GetType(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetText(out, BmStr::FromText(FormElemTypeName(E(o)->TypeCode())));
}
int GetTitle(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetText(out, E(o)->FormElem->title);
}
int GetFormElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetObjectResult(out, E(o)->FormElem);
}
int GetForm(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The walk goes up the form elements and not the data tree, so a detached element still finds
  // its form.
  for (XmFormElem* f = E(o)->FormElem; f != nullptr; f = f->parent) {
    if (f->type == kFormElemForm) return SetObjectResult(out, f);
  }
  return RaiseError("Form is not available");
}
int GetFormPath(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetText(out, E(o)->FormElem->GetPath());
}
int GetSourceDesc(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // This is the position recorded in the form element, so elements made from the same form element
  // report the same place.
  const JsSourcePos& pos = E(o)->FormElem->sourcePos;
  return SetText(out, FormatSourcePosition(pos.source, pos.line));
}
int GetAttrNames(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The array is allocated before the guard is taken. The guard must then cover the whole loop,
  // because dynAttrs belongs to the form element and is walked directly.
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  XmFormElem* f = E(o)->FormElem;
  FormReadGuard guard(f);
  for (const FormAttr* attr : f->dynAttrs) {
    BmVariant name;
    name.SetString(MemberNameTable().GetName(attr->name));
    if (int status = array->AppendCopy(name)) {
      // A failed append drops the array's only reference, and with it the names gathered so far.
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

// --- Flags.
int GetIsMultiElem(BmObject*, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The answer is constant for a single element; the view that GetMultiElem hands out is an object
  // of a different class.
  return SetBool(out, false);
}
int GetIsMultiple(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->FormElem->IsMultiple());
}
int GetIsTemp(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->FormElem->temp);
}
int GetIsSecondary(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->FormElem->secondary);
}
int GetIsDynamic(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->FormElem->dynamic);
}
int GetHasValue(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->HasValue());
}
int GetReadOnly(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBool(out, E(o)->ReadOnly != 0);
}
int GetIsTopElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // An element is at the top when its parent is the document. A detached element answers false
  // here, while the sibling flags below fail with 3 for it.
  XmElem* parent = E(o)->Parent;
  return SetBool(out, parent != nullptr && parent->FormElem->type == kFormElemForm);
}
int GetIsFirstSibling(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  // Without a parent there are no siblings to be first among, so the property fails instead of
  // answering false.
  if (e->Parent == nullptr) return 3;
  return SetBool(out, e->Parent->Children.count > 0 && e->Parent->Children.data[0] == e);
}
int GetIsLastSibling(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  if (e->Parent == nullptr) return 3;
  const TArray<XmElem*>& siblings = e->Parent->Children;
  // The count is tested first because count - 1 would wrap around on an empty list.
  return SetBool(out, siblings.count > 0 && siblings.data[siblings.count - 1] == e);
}

// --- Tree position.
int GetParent(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* parent = E(o)->Parent;
  // The document does not count as a parent, so a top element raises the same error as a detached
  // one. OptParent gives undefined in exactly these two cases.
  if (parent == nullptr || parent->FormElem->type == kFormElemForm) {
    return RaiseError("No parent element defined");
  }
  return SetObjectResult(out, parent);
}
int GetOptParent(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* parent = E(o)->Parent;
  if (parent == nullptr || parent->FormElem->type == kFormElemForm) {
    out->SetUndefined();
    return 0;
  }
  return SetObjectResult(out, parent);
}
int GetDoc(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* doc = DocOf(E(o));
  // No document gives status 15 here, while OptDoc turns the same case into undefined with status
  // 0.
  return doc == nullptr ? 15 : SetObjectResult(out, doc);
}
int GetOptDoc(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* doc = DocOf(E(o));
  if (doc == nullptr) {
    out->SetUndefined();
    return 0;
  }
  return SetObjectResult(out, doc);
}
int GetBaseMultipleElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The element itself is tested first, so a MULTIPLE element returns itself; otherwise the
  // nearest MULTIPLE ancestor is returned, or 3 when there is none.
  for (XmElem* e = E(o); e != nullptr; e = e->Parent) {
    if (e->FormElem->IsMultiple()) return SetObjectResult(out, e);
  }
  return 3;
}
int GetMultiElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  // The view is built from the parent and the form element, so an element outside any parent
  // cannot have one.
  if (e->Parent == nullptr || !e->FormElem->IsMultiple()) {
    return RaiseError("Element is not multiple");
  }
  // The nothrow form gives null when memory runs out, which is reported as status 5 instead of an
  // exception.
  auto* view = new (std::nothrow) XmMultiElemObject(e->Parent, e->FormElem);
  if (view == nullptr) return 5;
  out->SetObject(view);
  return 0;
}
int GetInstances(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  // The result is an array holding this one element; siblings of the same form are not gathered.
  BmVariant self;
  self.SetObject(o);
  if (int status = array->AppendCopy(self)) {
    array->Release();
    return status;
  }
  out->SetObject(array);
  return 0;
}
int GetChildNum(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetInteger(static_cast<int64_t>(E(o)->Children.count));
  return 0;
}
int GetChildIndex(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // PositionInParent reads Parent without a test, so the check has to be made here. The position
  // counts from 0.
  if (E(o)->Parent == nullptr) return RaiseError("No parent element exists");
  out->SetInteger(static_cast<int64_t>(PositionInParent(E(o))));
  return 0;
}
int GetSibling(XmElem* e, int64_t step, BmVariant* out) {
  if (e->Parent == nullptr) return 3;
  const uint64_t position = PositionInParent(e);
  const TArray<XmElem*>& siblings = e->Parent->Children;
  // Moving back from position 0 is refused before the addition, since the unsigned sum would wrap.
  if (step < 0 && position == 0) return 4;
  // A step of -1 becomes the largest unsigned value, and the sum wraps to the position before: 3
  // gives 2. Forward from the last of three, 2 + 1 = 3 is not below the count and the answer is 4.
  const uint64_t other = position + static_cast<uint64_t>(step);
  if (other >= siblings.count) return 4;
  return SetObjectResult(out, siblings.data[other]);
}
int GetNextSibling(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return GetSibling(E(o), 1, out);
}
int GetPrevSibling(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return GetSibling(E(o), -1, out);
}
int GetPrimaryKey(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  // A form without a declared primary key makes the element its own key. A declared key whose
  // child is absent is a failure, 3.
  if (e->FormElem->primaryKey == 0) return SetObjectResult(out, e);
  XmElem* key = e->FindChildByName(e->FormElem->primaryKey);
  return key == nullptr ? 3 : SetObjectResult(out, key);
}

// --- Values and text forms.
int GetValueProp(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  if (int status = E(o)->GetValue(out)) return status;
  // An object value goes out with a reference of its own, added here after GetValue has succeeded.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}
int GetXmlProp(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmlWriteOptions options;
  // Indentation is fixed on, whereas XmlValue and the GetXml method start from XmlExportTabs. No
  // XML declaration is written either; that needs GetXml with DocHeader.
  options.Indent = true;
  options.CodePage = ProcessCodePage;
  BmBlock block;
  XmlPrefixCollector prefixes;
  E(o)->WriteXml(&block, nullptr, options, &prefixes);
  BmStr text;
  block.DetachStr(&text);
  return SetText(out, std::move(text));
}
int GetXmlValue(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmlWriteOptions options;
  options.Indent = XmlExportTabs;
  options.CodePage = ProcessCodePage;
  BmBlock block;
  // Uses WriteValueText where the Xml property uses WriteXml, and needs no prefix collector.
  E(o)->WriteValueText(&block, options);
  BmStr text;
  block.DetachStr(&text);
  return SetText(out, std::move(text));
}
int GetXQueryLiteral(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmVariant value;
  // A value that cannot be read fails the property, unlike GetStr, which turns the failure into
  // empty text.
  if (int status = E(o)->GetValue(&value)) return status;
  return SetText(out, ValueToXQueryLiteral(value, 1000));
}
int GetSize(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // Only a string element has ValueSize, so the type code must be checked before the cast. The
  // stored size is returned without a call to FetchValue.
  if (E(o)->TypeCode() != kFormElemString) return 15;
  out->SetInteger(static_cast<int64_t>(static_cast<XmString*>(E(o))->ValueSize));
  return 0;
}

// --- Display names and foreign references.
int GetPrimaryDispName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return E(o)->GetPrimaryDispValue(out);
}
int GetExternalDispName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return E(o)->GetExternalDispValue(out);
}
int GetForeignArray(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  const FormExpr* code = e->FormElem->foreignArray.get();
  // A missing declaration is an error here, while ForeignArrayCodeStr answers it with empty text.
  if (code == nullptr) {
    return RaiseError(StrConcat(StrConcatText("Element '", e->Name()),
                                BmStr::FromText("' has no foreign array")));
  }
  JsEnvironment env;
  // The scope chain starts at the parent and not at the element, unlike in ChildValue. The code
  // runs only if the chain was built, and env is freed either way.
  int status = MakeDocScopeChain(&env, e->Parent);
  if (status == 0) status = code->Run(&env, out);
  env.Free();
  return status;
}
int GetForeignArrayCodeStr(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const FormExpr* code = E(o)->FormElem->foreignArray.get();
  // A form element without a foreign array has no source to show and gives an empty string, so a
  // script can test for one without causing an error.
  return SetText(out, code != nullptr ? code->ToSourceText() : BmStr());
}
int GetForeignElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* record = nullptr;
  // Passes true where OptForeignElem passes false, and returns the failure to the script.
  if (int status = E(o)->FindForeignElem(&record, true)) return status;
  out->SetObject(record);
  return 0;
}
int GetOptForeignElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* record = nullptr;
  // Every failure of the lookup, whatever its status, becomes undefined with status 0.
  if (E(o)->FindForeignElem(&record, false) != 0) {
    out->SetUndefined();
    return 0;
  }
  out->SetObject(record);
  return 0;
}
int GetForeignDispName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmStr text;
  if (int status = E(o)->GetForeignDispName(&text)) return status;
  return SetText(out, std::move(text));
}

// --- URLs.
int GetImageUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmUrl url;
  if (int status = E(o)->GetImageUrl(&url)) return status;
  return SetUrl(out, url);
}
// An object id: an integer, or under the object model a string that
// cannot step out of its document's place.
bool IsObjectId(const BmVariant& value) {
  // The integer 42 passes in either mode. A text id such as "abc" passes only under ObjectModel
  // and only if IsSafeIdText accepts it, because the id goes on into a document URL.
  return value.kind == kKindInteger ||
         (value.kind == kKindString && ObjectModel && IsSafeIdText(value.text));
}
// The URL is made from the value of the child "id", a database name and, under ObjectModel, the
// form element's name. The id is checked before any hook sees it.
int GetObjectUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmElem* e = E(o);
  XmElem* id = e->FindChildByName(MemberNameTable().InternText("id"));
  if (id == nullptr) return RaiseError("No 'id' element defined");
  BmVariant value;
  if (int status = id->GetValue(&value)) return status;
  if (!IsObjectId(value)) return RaiseError("Invalid id value");
  const ObjectModelHooks& hooks = GetObjectModelHooks();
  // An unset hook leaves the name empty; under ObjectModel a catalog may still replace it below.
  BmStr db_name = hooks.default_db_name != nullptr ? hooks.default_db_name() : BmStr();
  BmUrl url;
  if (!ObjectModel) {
    if (hooks.make_old_style_object_url == nullptr) return 3;
    // Reading value.integer is valid because IsObjectId lets nothing but integers through when
    // ObjectModel is off.
    if (int status = hooks.make_old_style_object_url(db_name, value.integer, &url)) return status;
    return SetUrl(out, url);
  }
  // The catalog is looked up by the name of the parent form element. If there is no such parent,
  // hook or catalog, the default database name stays in force.
  if (e->FormElem->parent != nullptr && hooks.find_catalog != nullptr) {
    BmObject* catalog = hooks.find_catalog(e->FormElem->parent->name);
    if (catalog != nullptr && hooks.catalog_db_name != nullptr)
      db_name = hooks.catalog_db_name(catalog);
  }
  if (hooks.make_object_doc_url == nullptr) return 3;
  if (int status = hooks.make_object_doc_url(db_name, e->FormElem->GetName(), value, &url)) {
    return status;
  }
  return SetUrl(out, url);
}
int GetPrimaryObjectUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmUrl url;
  if (int status = E(o)->GetPrimaryObjectUrl(&url)) return status;
  return SetUrl(out, url);
}
// The element's own value as a foreign key and its catalog's database.
int ForeignKeyAndCatalog(XmElem* e, BmVariant* value, BmObject** catalog, BmStr* db_name) {
  // A failed read is turned into undefined, which IsObjectId rejects, so an unreadable value and
  // one of the wrong kind raise the same error.
  if (e->GetValue(value) != 0) value->SetUndefined();
  if (!IsObjectId(*value)) return RaiseError("Invalid element value");
  if (int status = e->GetForeignCatalog(catalog)) return status;
  const ObjectModelHooks& hooks = GetObjectModelHooks();
  // This hook is required, because here the database name has no default to fall back on as it has
  // in ObjectUrl.
  if (hooks.catalog_db_name == nullptr) return 3;
  *db_name = hooks.catalog_db_name(*catalog);
  return 0;
}
int GetForeignObjectUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmVariant value;
  BmObject* catalog = nullptr;
  BmStr db_name;
  // Checks the key first and then finds the catalog, so the hooks below get a value that is known
  // to be an id.
  if (int status = ForeignKeyAndCatalog(E(o), &value, &catalog, &db_name)) return status;
  const ObjectModelHooks& hooks = GetObjectModelHooks();
  BmUrl url;
  if (!ObjectModel) {
    if (hooks.make_old_style_object_url == nullptr) return 3;
    // As in ObjectUrl, only an integer can have passed the id check in this mode, so value.integer
    // holds the key.
    if (int status = hooks.make_old_style_object_url(db_name, value.integer, &url)) return status;
    return SetUrl(out, url);
  }
  XmFormElem* record_form =
      hooks.catalog_record_form != nullptr ? hooks.catalog_record_form(catalog) : nullptr;
  // A missing hook, record form or form each leave this null, and one test below answers all of
  // them with 3.
  XmForm* form = record_form != nullptr ? record_form->GetForm() : nullptr;
  if (form == nullptr || hooks.make_object_doc_url == nullptr) return 3;
  // The type name comes from the form of the catalog's records, so the record itself is never
  // looked up and may not exist.
  BmStr type_name = MemberNameTable().GetName(form->objectName);
  if (int status = hooks.make_object_doc_url(db_name, type_name, value, &url)) return status;
  return SetUrl(out, url);
}
int GetForeignPrimaryObjectUrl(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // Only the object model can tell a record's own type, so there is no old-style URL for this
  // property.
  if (!ObjectModel) return 3;
  BmVariant value;
  BmObject* catalog = nullptr;
  BmStr db_name;
  if (int status = ForeignKeyAndCatalog(E(o), &value, &catalog, &db_name)) return status;
  XmElem* record = nullptr;
  // Unlike ForeignObjectUrl, this needs the record itself, because the type name is asked for that
  // record; a key without a record therefore fails.
  if (int status = FindForeignArrayElem(catalog, value, &record, true)) return status;
  const ObjectModelHooks& hooks = GetObjectModelHooks();
  BmStr type_name;
  // A missing hook is folded into status instead of returning at once, so that the Release below
  // still runs.
  int status = hooks.record_object_type != nullptr
                   ? hooks.record_object_type(db_name, record, &type_name)
                   : 3;
  // The lookup's reference is dropped before the status is tested, so the failing path does not
  // keep the record alive. Only type_name is needed from here on.
  record->Release();
  if (status != 0) return status;
  if (hooks.make_object_doc_url == nullptr) return 3;
  BmUrl url;
  if (int url_status = hooks.make_object_doc_url(db_name, type_name, value, &url)) {
    return url_status;
  }
  return SetUrl(out, url);
}

// --- Setters.
int SetName(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  XmFormElem* f = E(o)->FormElem;
  // The name is stored in the form element and not in the element, so it may change only where the
  // form is dynamic.
  if (!f->dynamic) return RaiseError("Fixed form element cannot be renamed.");
  const BmStr name = args->data[0]->ToStr();
  // The check comes before Intern, so a rejected name does not enter the name table.
  if (!IsValidElemName(name)) return RaiseError("Invalid element name");
  const uint64_t atom = MemberNameTable().Intern(name);
  // The name is interned before the guard is taken, which keeps the write guard down to the single
  // assignment that readers such as GetName must not overlap.
  FormWriteGuard guard(f);
  f->name = atom;
  return 0;
}
int SetValueProp(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return E(o)->SetValue(*args->data[0]);
}
int SetReadOnly(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  bool flag = false;
  if (int status = args->data[0]->ToBool(&flag)) return status;
  XmElem* e = E(o);
  // The lock blocks only clearing the flag; setting it to true is accepted even when locked.
  if (!flag && e->ReadOnlyLock) return RaiseError("Read-only flag is locked");
  e->SetReadOnly(flag);
  return 0;
}
// The row exists, but assigning to Xml is answered with 3 whatever the value; the element is not
// touched.
int SetXml(BmObject*, VariantArray*, JsEnvironment*, BmVariant*) { return 3; }
int SetXmlValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Tested before the argument is converted, so a read-only element refuses the text without
  // parsing it.
  if (int status = E(o)->CheckWritable()) return status;
  return E(o)->SetValueFromText(args->data[0]->ToStr());
}
int SetUseCData(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  XmFormElem* f = E(o)->FormElem;
  if (!f->dynamic) {
    return RaiseError("Changing storage type is allowed for free-form elements only");
  }
  bool flag = false;
  // The conversion can return early, so it is done before the write guard is taken; the guard then
  // covers just the assignment.
  if (int status = args->data[0]->ToBool(&flag)) return status;
  FormWriteGuard guard(f);
  f->cdataSection = flag;
  return 0;
}

// Each row ties a script property name to its function. Scripts depend on the names, so renaming
// one breaks them, while the functions may be renamed freely.
constexpr MemberRow kGetters[] = {
    {"FormElem", GetFormElem},
    {"IsMultiElem", GetIsMultiElem},
    {"IsMultiple", GetIsMultiple},
    {"Name", GetName},
    {"Type", GetType},
    {"Title", GetTitle},
    {"Form", GetForm},
    {"Value", GetValueProp},
    {"HasValue", GetHasValue},
    {"ReadOnly", GetReadOnly},
    {"ImageUrl", GetImageUrl},
    {"IsTemp", GetIsTemp},
    {"IsSecondary", GetIsSecondary},
    {"IsDynamic", GetIsDynamic},
    {"Instances", GetInstances},
    {"Parent", GetParent},
    {"OptParent", GetOptParent},
    {"MultiElem", GetMultiElem},
    {"FormPath", GetFormPath},
    {"BaseMultipleElem", GetBaseMultipleElem},
    {"IsTopElem", GetIsTopElem},
    {"Doc", GetDoc},
    {"OptDoc", GetOptDoc},
    {"ChildNum", GetChildNum},
    {"ChildIndex", GetChildIndex},
    {"AttrNames", GetAttrNames},
    {"IsFirstSibling", GetIsFirstSibling},
    {"IsLastSibling", GetIsLastSibling},
    {"NextSibling", GetNextSibling},
    {"PrevSibling", GetPrevSibling},
    {"PrimaryKey", GetPrimaryKey},
    {"PrimaryDispName", GetPrimaryDispName},
    {"ExternalDispName", GetExternalDispName},
    {"ObjectUrl", GetObjectUrl},
    {"PrimaryObjectUrl", GetPrimaryObjectUrl},
    {"ForeignArray", GetForeignArray},
    {"ForeignArrayCodeStr", GetForeignArrayCodeStr},
    {"ForeignElem", GetForeignElem},
    {"OptForeignElem", GetOptForeignElem},
    {"ForeignObjectUrl", GetForeignObjectUrl},
    {"ForeignPrimaryObjectUrl", GetForeignPrimaryObjectUrl},
    {"ForeignDispName", GetForeignDispName},
    {"Xml", GetXmlProp},
    {"XmlValue", GetXmlValue},
    {"XQueryLiteral", GetXQueryLiteral},
    {"SourceDesc", GetSourceDesc},
    {"Size", GetSize},
};

// Of the getters above, only those with a row here can also be assigned through these built-in
// members.
constexpr MemberRow kSetters[] = {
    {"Name", SetName}, {"Value", SetValueProp},   {"ReadOnly", SetReadOnly},
    {"Xml", SetXml},   {"XmlValue", SetXmlValue}, {"UseCData", SetUseCData},
};

// Adapts SetReadOnly to a plain function on BmObject so that it can be installed as a hook. The
// cast is unchecked, so the hook must be given an XmElem.
void MakeReadOnly(BmObject* element) { static_cast<XmElem*>(element)->SetReadOnly(true); }

}  // namespace

// Fills the shared member tables. The navigation methods are registered ahead of the other methods
// because theirs are meant to be the first rows of the method table; keep that call in front when
// adding a group.
void RegisterXmElemMembers() {
  InsertMemberRows(&XmElemGetterTable, kGetters);
  InsertMemberRows(&XmElemSetterTable, kSetters);
  RegisterXmElemNavigationMethods();
  RegisterXmElemCreationMethods();
  RegisterXmElemKeyMethods();
  RegisterXmElemTreeMethods();
  RegisterXmElemSortMethods();
  RegisterXmElemAttrMethods();
  RegisterXmElemLoadMethods();
  SetMakeElementReadOnly(&MakeReadOnly);
}
