/*
 * Gives catalogs their common base: script access through member tables, the form with its record
 * element, and default answers for operations that a derived catalog may override.
 * RegisterXmCatalogMembers fills the file-wide tables, and the BmObject member calls look their
 * handlers up there, so it has to run before scripts reach a catalog. A catalog made without a
 * form has no name or record element until EnsureForm loads one, which reading "Form" triggers.
 */
#include "storage/xm_catalog.h"

#include <string>

#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ui_text.h"
#include "documents/document_hooks.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

namespace {

MemberHandlerTable catalogGetters;
MemberHandlerTable catalogSetters;
MemberHandlerTable catalogMethods;

// The cast is unchecked. It holds because the handlers sit only in the catalog tables, and those
// are looked up with an XmCatalog as the object.
XmCatalog* CatalogOf(BmObject* object) { return static_cast<XmCatalog*>(object); }

int GetCatalogName(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetString(MemberNameTable().GetName(CatalogOf(object)->name));
  return 0;
}

int GetDb(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDb* db = CatalogOf(object)->database;
  if (db == nullptr) {
    out->SetNull();
    return 0;
  }
  // The catalog's own pointer is borrowed and counts nothing, so the reference that goes out with
  // the value is added here.
  db->AddRef();
  out->SetObject(db);
  return 0;
}

int GetObjectName(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  const uint64_t type = CatalogOf(object)->objectType;
  out->SetString(type != 0 ? MemberNameTable().GetName(type) : BmStr::FromText(""));
  return 0;
}

int GetForm(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmCatalog* catalog = CatalogOf(object);
  // Reading the property may load the form, so a load failure becomes the getter's status and out
  // stays untouched.
  if (int status = catalog->EnsureForm()) return status;
  catalog->form->AddRef();
  out->SetObject(catalog->form);
  return 0;
}

int GetIdType(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  const XmFormElem* record = CatalogOf(object)->recordElem;
  const XmFormElem* id = record != nullptr ? record->ChildByName("id") : nullptr;
  // "integer" is also the answer when there is no record element yet or it has no "id" child; only
  // a string-typed id changes it.
  out->SetText(id != nullptr && id->type == kFormElemString ? "string" : "integer");
  return 0;
}

int SetLdsCaching(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  XmCatalog* catalog = CatalogOf(object);
  // Only the catalog of a shared database served remotely has a caching
  // mode; elsewhere the setting is ignored.
  if (!LdsClientMode() || catalog->database == nullptr || catalog->database->spec == nullptr ||
      !catalog->database->spec->shared) {
    return 0;
  }
  // The text is read only after the mode test, so an ignored setting returns 0 even for a bad
  // value. The match is exact: "full" passes, "Full" and "fuller" are refused.
  const BmStr text = (*args)[0]->ToStr();
  if (text.length != 4 || std::char_traits<char>::compare(text.Text(), "full", 4) != 0) {
    return RaiseError("Invalid caching type");
  }
  return catalog->SetFullCaching();
}

int CheckIndex(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args == nullptr || args->count == 0) return 16;
  XmCatalog* catalog = CatalogOf(object);
  const BmStr class_name = catalog->GetClassName();
  // The class name comes from a virtual call, so the derived class decides. Comparing the length
  // first keeps a longer name that merely starts with "XdbStorage" from passing.
  if (std::char_traits<char>::length(class_name.Text()) != 10 ||
      std::char_traits<char>::compare(class_name.Text(), "XdbStorage", 10) != 0) {
    return RaiseError("Non-XDB catalog");
  }
  // A name nobody interned names no index: look it up without adding it.
  const BmStr name = (*args)[0]->ToStr();
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) atom = 0;
  // An unknown name arrives as atom 0, leaving the answer to the catalog's override. The result is
  // set to undefined whatever the status is.
  const int status = catalog->CheckNamedIndex(atom);
  out->SetUndefined();
  return status;
}

}  // namespace

XmCatalog::XmCatalog(XmDb* db, XmForm* catalog_form) : database(db), form(catalog_form) {
  if (form != nullptr) {
    form->AddRef();
    TakeFormParts();
    objectType = form->objectName;
  }
}

XmCatalog::~XmCatalog() { ReleaseHeldForm(form); }

// recordElem points into the form's element tree, so it is valid only while the catalog keeps its
// reference on the form. A form without a top element gives name 0 and no record element.
void XmCatalog::TakeFormParts() {
  const XmFormElem* top = form->topElem;
  name = top != nullptr ? top->name : 0;
  recordElem = top != nullptr && top->children.count > 0 ? top->children[0] : nullptr;
}

int XmCatalog::InitAfterFormLoad(XmForm*) { return 0; }
int XmCatalog::Commit() { return 0; }
int XmCatalog::Invalidate(bool) { return 3; }
int XmCatalog::EndRebuild() { return 0; }
int XmCatalog::ProcessRecord(XmElem*, bool) { return 3; }
int XmCatalog::GetRecordById(const BmVariant&, XmElem**) { return 3; }
int XmCatalog::FindRecords(const BmVariant&, uint64_t, JsArray*) { return 3; }
int XmCatalog::DeleteRecordsByKey(const BmVariant&, uint64_t) { return 3; }
int XmCatalog::IsHierAncestor(int64_t, int64_t, bool*) { return 3; }
int XmCatalog::CheckNamedIndex(uint64_t) { return 3; }
int XmCatalog::SetFullCaching() { return 0; }
bool XmCatalog::KnownSize(uint64_t*) { return false; }

int XmCatalog::CheckRecordLimit() {
  if (maxRecords == 0) return 0;
  uint64_t count = 0;
  if (int status = GetSize(&count)) return status;
  // With maxRecords 100, a count of 99 still lets one record in and a count of 100 raises the
  // error.
  if (count < maxRecords) return 0;
  constexpr const char* kId = "errors.max_object_num_xxx_reached";
  return RaiseUserError(GetUiText(kId, kId).Text());
}

int XmCatalog::EnsureForm() {
  if (form != nullptr) return 0;
  Ref<XmForm> loaded;
  if (int status = FetchForm(form_url, nullptr, &loaded)) return status;
  // The loaded reference passes to the catalog here and is given back in the destructor. The parts
  // are taken before InitAfterFormLoad so that an override already finds name and recordElem set.
  form = loaded.Detach();
  TakeFormParts();
  (void)InitAfterFormLoad(form);  // its set-up failures are its own
  return 0;
}

int XmCatalog::GetProperty(uint64_t atom, BmVariant* out) {
  return GetByTable(catalogGetters, this, atom, out);
}

int XmCatalog::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetByTable(catalogSetters, this, atom, value);
}

int XmCatalog::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                          BmVariant* result) {
  return CallByTable(catalogMethods, this, atom, args, env, result);
}

bool XmCatalog::HasMember(uint64_t atom, bool* is_method) {
  return HasInTables(catalogGetters, catalogSetters, catalogMethods, atom, is_method);
}

int XmCatalog::GetPrimaryKey(uint64_t* atom) {
  if (recordElem == nullptr || recordElem->primaryKey == 0) return 15;
  *atom = recordElem->primaryKey;
  return 0;
}

int64_t GetRecordId(XmElem* record) {
  XmElem* id = record->FindChildByName(MemberNameTable().InternText("id"));
  BmVariant value;
  // A missing child, a failed read and a non-integer value all give 0, so a caller can't tell them
  // from a stored id of 0.
  if (id == nullptr || id->GetValue(&value) != 0 || value.kind != kKindInteger) return 0;
  return value.integer;
}

void RegisterXmCatalogMembers() {
  MemberHandlerTable::Insert(&catalogGetters, "Name", &GetCatalogName);
  MemberHandlerTable::Insert(&catalogGetters, "Db", &GetDb);
  MemberHandlerTable::Insert(&catalogGetters, "ObjectName", &GetObjectName);
  MemberHandlerTable::Insert(&catalogGetters, "Form", &GetForm);
  MemberHandlerTable::Insert(&catalogGetters, "IDType", &GetIdType);
  MemberHandlerTable::Insert(&catalogSetters, "LdsCaching", &SetLdsCaching);
  MemberHandlerTable::Insert(&catalogMethods, "CheckIndex", &CheckIndex);
}
