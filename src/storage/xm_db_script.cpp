// What scripts see of a database: the getters, the HostDir setter and the
// methods of XmDb, filled once by RegisterXmDbMembers.
//
// HostDir, SqlConnection and RunSql reach outside the script's sandbox
// (the file system and the SQL server), so a restricted (Safe) caller gets
// 21 from them, as from other unsafe built-ins.
#include "storage/xm_db_script.h"

#include <string_view>

#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "documents/doc_delete.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "script/js_object.h"
#include "storage/catalog_update.h"
#include "storage/doc_id.h"
#include "storage/lds_client_hooks.h"
#include "storage/object_doc_url.h"
#include "storage/provider_shared_ops.h"
#include "storage/storage_provider_lookup.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/bm_url.h"

namespace {

// Shared by every XmDb and filled by RegisterXmDbMembers. The look-ups below take no lock, so the
// tables must not change once scripts run.
MemberHandlerTable getters;
MemberHandlerTable setters;
JsMethodTable methods;

// The cast is unchecked. It holds because the handlers are reached through XmDb's own GetProperty,
// SetProperty and CallMethod, which pass this.
XmDb* Self(BmObject* object) { return static_cast<XmDb*>(object); }
uint64_t AtomOf(const BmStr& name) { return MemberNameTable().InternText(name.Text()); }

// The URL of the calling script, used as the base when an argument holds a relative URL.
BmUrl SourceUrl(const JsSourcePos& position) { return BmUrl::FromAtom(position.source); }

// Adds the reference that the result carries, for an object the database goes on holding. Newly
// made arrays and documents skip this, because they hand over the reference they were created
// with.
void SetObjectWithRef(BmVariant* out, BmObject* object) {
  if (object == nullptr) {
    out->SetNull();
    return;
  }
  object->AddRef();
  out->SetObject(object);
}

// Builds the URL from the database name, the type's text and the id's primitive value. The type is
// not checked against the registered ones here.
BmUrl ObjectUrl(XmDb* db, const BmVariant& type, const BmVariant& id) {
  BmUrl url;
  MakeObjectDocUrl(&url, db->name, type.ToStr(), id.GetPrimitive());
  return url;
}

// Types are keyed by name atom, so the text is interned first; null when no such type is
// registered.
ObjectTypeEntry* TypeNamed(XmDb* db, const BmVariant& name) {
  return db->FindObjectType(AtomOf(name.ToStr()));
}

void LogLds(const char* what, const BmStr& detail, int status) {
  BmStr line = StrConcat(StrConcatText(what, detail), BmStr::FromText("  "));
  WriteLogLine("lds", StrConcat(line, FailureTextOf(status)).Text(), 0);
}

// --- Getters.

int GetName(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetString(Self(object)->name);
  return 0;
}

int GetUseObjectTypes(BmObject*, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetBool(ObjectModel);
  return 0;
}

// True as soon as a store hook is declared, even with no storage of its own bound yet.
// SqlConnection and RunSql need ownStorage itself, so they can still fail when this answers true.
int GetUseSqlStorage(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDb* db = Self(object);
  out->SetBool(db->ownStorage != nullptr || (db->spec != nullptr && db->spec->hookDeclared));
  return 0;
}

int GetUseFtV2(BmObject*, VariantArray*, JsEnvironment*, BmVariant* out) {
  out->SetBool(FtV2On());
  return 0;
}

int GetSqlConnection(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  // Checked before anything else, so a restricted caller gets the same status whether or not the
  // database uses SQL.
  if (IsRestrictedPropertyRead()) return kStatusRestricted;
  XmDb* db = Self(object);
  if (db->ownStorage == nullptr) return RaiseError("Database is not SQL");
  auto* open = GetDbSqlScriptHooks().open_connection;
  if (open == nullptr) return kStatusNotSupported;
  BmObject* connection = nullptr;
  if (int status = open(db, &connection)) return status;
  out->SetObject(connection);  // the script holds the only reference
  return 0;
}

int GetIsShared(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  // A database without a record counts as not shared.
  out->SetBool(Self(object)->spec != nullptr && Self(object)->spec->shared);
  return 0;
}

int GetStorageDirectory(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDb* db = Self(object);
  // Both the record and the registry are needed to derive the folder; without either the script
  // gets an empty string, not an error.
  out->SetString(db->spec != nullptr && db->registry != nullptr
                     ? db->spec->GetStorageDirectory(*db->registry)
                     : BmStr());
  return 0;
}

// The array is handed over only when complete. If an append fails it is released and the result is
// left unset.
int GetObjectForms(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return kStatusOutOfMemory;
  for (ObjectTypeEntry* type : Self(object)->objectTypes) {
    BmVariant item;
    item.SetObject(type->form);
    if (int status = array->AppendCopy(item)) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

int GetSharedDocs(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmDb* db = Self(object);
  JsArray* array = JsArray::New();
  if (array == nullptr) return kStatusOutOfMemory;
  // Held for the whole loop, so the count and the entries belong to the same state of the list.
  std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
  for (uint64_t i = 0; i < db->sharedDocs.Count(); ++i) {
    BmVariant item;
    if (XmDoc* doc = db->sharedDocs.At(i)) {
      item.SetObject(doc);
    } else {
      // An empty slot becomes a null item instead of being skipped, so array indexes match
      // positions in the list.
      item.SetNull();
    }
    if (int status = array->AppendCopy(item)) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

// --- The setter.

// Setters get no environment: the evaluator's mark of a restricted
// caller's member access is what tells (IsRestrictedPropertyRead).
int SetHostDir(BmObject* object, VariantArray* args, JsEnvironment* env, BmVariant*) {
  if ((env != nullptr && env->restricted) || IsRestrictedPropertyRead()) return kStatusRestricted;
  XmDb* db = Self(object);
  if (db->spec == nullptr) return kStatusNotSupported;
  BmStr path;
  const BmStr text = (*args)[0]->ToStr();
  // Empty text skips the conversion and stores an empty path, which makes GetStorageDirectory go
  // back to the derived folder. Other text is converted against an empty base, so the script's own
  // location plays no part.
  if (text.length != 0) {
    if (int status = UrlOrPathToFilePath(text.Text(), BmUrl::Empty(), &path)) return status;
  }
  // Assigned only after the conversion succeeded, so a bad path leaves the former folder in force.
  db->spec->storageDir = path;
  return 0;
}

// --- Methods.

int RegisterObjectType(BmObject* object, JsArgList* args, JsEnvironment*,
                       const JsSourcePos& position, BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  BmUrl url;
  // A relative form URL is resolved against the script that makes the call, not against the
  // database's folder.
  if (int status = url.Parse((*args)[0]->ToStr().Text(), SourceUrl(position))) return status;
  Ref<XmForm> form;  // the type takes its own reference
  if (int status = FetchForm(url, nullptr, &form)) return status;
  return Self(object)->AddObjectType(form.get());
}

int RegisterCatalog(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  // Catalogs are registered by hand only without the object model; GetRegisteredCatalogs applies
  // the same condition.
  if (ObjectModel) return RaiseError("Method is not supported with object model");
  BmUrl url;
  if (int status = url.Parse((*args)[0]->ToStr().Text(), SourceUrl(position))) return status;
  Ref<XmForm> form;  // the catalog takes its own reference
  if (int status = FetchForm(url, nullptr, &form)) return status;
  XmCatalog* catalog = nullptr;
  // The call needs somewhere to put the catalog, but the script gets only the status.
  // GetOptCatalog fetches the catalog by name afterwards.
  return Self(object)->RegisterCatalog(form.get(), BmUrl(), &catalog);
}

// Takes the type, the id and optionally a text of load options. The options are parsed before the
// fetch, so a bad text fails without opening anything.
int OpenObjectDoc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                  BmVariant* out) {
  if (args->count < 2) return kStatusArgumentCount;
  const BmUrl url = ObjectUrl(Self(object), *(*args)[0], *(*args)[1]);
  DocLoadOptions options;
  if (args->count >= 3) {
    if (int status = ParseLoadOptions(&options, (*args)[2]->ToStr(), SourceUrl(position))) {
      return status;
    }
  }
  DocOpenParams params;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
    // Logging is extra: the failure goes back to the script in either mode.
    if (LdsClientMode()) LogLds("FetchDoc() failed: ", url.ToText(), status);
    return status;
  }
  if (doc->Listed) doc->AddRef();  // a listed document is the list's: the script needs its own
  out->SetObject(doc);
  return 0;
}

// A new object document made by the remote server of a shared database in
// client mode: its id, assigned there when generate is set, comes from the
// answer's "id".
int CreateRemoteObjectDoc(XmDb* db, const BmStr& type_name, bool generate, BmVariant id,
                          BmVariant* out) {
  // Adopt takes over the reference from New, so each early return below frees the document; Detach
  // at the end passes that same reference to the script.
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  if (!doc) return 5;
  if (int status = GetLdsClientHooks().run_create_doc(type_name, generate, doc.get())) {
    LogLds("RunCreateDoc() failed: ", BmStr(), status);
    return status;
  }
  XmElem* top = doc->TopElem();
  XmElem* id_elem = top != nullptr ? top->FindChildByName(MemberNameTable().InternText("id")) : nullptr;
  // The answer must carry an "id" element even when the caller chose the id, although its value is
  // read only when the server assigned it.
  if (id_elem == nullptr) return 3;
  if (generate) {
    if (int status = id_elem->GetValue(&id)) return status;
  }
  BmUrl url;
  MakeObjectDocUrl(&url, db->name, type_name, id);
  // The URL has to be in place before SetIdFromUrl, which takes the document's id from it.
  doc->Url = url;
  doc->SetInitialised(1);
  doc->SetIdFromUrl();
  out->SetObject(doc.Detach());
  return 0;
}

// Creates a document of a registered type in one of two ways. The remote server makes it when a
// shared database is used in client mode and either the id must be generated or the form has an
// on-create handler; otherwise it is made here from the type's form. With only a type given, the
// local way obtains a new id first; with a type and an id, that id is used.
int OpenNewObjectDoc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  XmDb* db = Self(object);
  const BmStr type_name = (*args)[0]->ToStr();
  ObjectTypeEntry* type = db->FindObjectType(AtomOf(type_name));
  if (type == nullptr) {
    return RaiseError(
        StrConcat(StrConcatText("Unregistered object type: '", type_name), BmStr::FromText("'")));
  }
  BmVariant id;
  // Leaving out the second argument is what asks for a generated id. An id that is passed is used
  // as given, even if it is null or empty.
  const bool generate = args->count < 2;
  if (!generate) {
    id = (*args)[1]->GetPrimitive();
  } else if (type->form->ownIdSpace) {
    // Types whose form has its own id space get no generated id, so the script must pass one.
    return RaiseError("Object ID is not specified.");
  }
  // All of these must hold, including the hook being set, which is why CreateRemoteObjectDoc can
  // call it without a check.
  const bool remote = LdsClientMode() && db->spec != nullptr && db->spec->shared &&
                      GetLdsClientHooks().run_create_doc != nullptr;
  // With an explicit id and no on-create handler the server is not asked, and the document is made
  // locally even in client mode.
  if (remote && (generate || type->form->eventHandlers[kEventOnCreate] != nullptr)) {
    return CreateRemoteObjectDoc(db, type_name, generate, id, out);
  }
  if (generate) {
    uint64_t new_id = 0;
    if (int status = ObtainNewDocIdForDb(db->name, &new_id)) return status;
    id.SetInteger(static_cast<int64_t>(new_id));
  }
  BmUrl url;
  MakeObjectDocUrl(&url, db->name, type_name, id);
  Ref<XmForm> form;
  // A form whose URL has no scheme cannot be fetched by URL. The reference then stays null and the
  // document is created without a form.
  if (!type->form->url.scheme.IsEmpty()) {
    if (int status = FetchForm(type->form->url, nullptr, &form)) return status;
  }
  XmDoc* doc = nullptr;
  if (int status = CreateNewDoc(form.get(), &doc, false, url)) return status;
  out->SetObject(doc);
  return 0;
}

int DeleteObjectDoc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant*) {
  if (args->count < 2) return kStatusArgumentCount;
  // Stays false unless a third argument is given; a value that cannot be read as a boolean stops
  // the call before anything is deleted.
  bool strict = false;
  if (args->count >= 3) {
    if (int status = (*args)[2]->ToBool(&strict)) return status;
  }
  return DeleteDoc(ObjectUrl(Self(object), *(*args)[0], *(*args)[1]), strict, nullptr, false);
}

int ChangeObjectFields(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                       BmVariant*) {
  if (args->count < 3) return kStatusArgumentCount;
  BmObject* fields = nullptr;
  // The third argument must be a script object; its members are passed on as the fields to change.
  if (int status = (*args)[2]->ToObjectOfClass("JsObject", &fields)) return status;
  const BmUrl url = ObjectUrl(Self(object), *(*args)[0], *(*args)[1]);
  // Field changes go through a storage provider, so a URL that has none is refused before
  // ChangeDocFields is called.
  if (GetUrlStorageProvider(url) == nullptr) return kStatusNotSupported;
  return ChangeDocFields(url, static_cast<JsObject*>(fields)->members);
}

// Opens the object's document, lets it recompute its secondary data and saves it only if that
// changed something. A missing id or a document that cannot be opened counts as success, so
// callers need not check for the object first.
int UpdateObjectSecondaryData(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                              BmVariant*) {
  if (args->count < 2) return kStatusArgumentCount;
  const BmVariant id = (*args)[1]->GetPrimitive();
  // Only null and the empty string count as no id; a numeric 0 goes on to the fetch.
  if (id.kind == kKindNull || (id.kind == kKindString && id.ToStr().IsEmpty())) return 0;
  const BmUrl url = ObjectUrl(Self(object), *(*args)[0], id);
  // Stays null when no third argument is given, and is passed to UpdateSecondaryData that way.
  XmElem* source = nullptr;
  if (args->count >= 3) {
    if (int status = VariantToXmElem(*(*args)[2], &source)) return status;
  }
  DocLoadOptions options;
  options.NoExpressions = 1;
  DocOpenParams params;
  XmDoc* doc = nullptr;
  if (FetchDoc(url, nullptr, params, options, &doc) != 0) return 0;  // nothing to update
  bool changed = false;
  int status = doc->UpdateSecondaryData(source, &changed);
  if (status == 0 && changed) {
    // Both flags are cleared on the document before SaveDoc, and only on this path; an unchanged
    // document keeps them.
    doc->WriteDocInfo = 0;
    doc->SecondaryData = 0;
    status = SaveDoc(doc);
  }
  // A listed document belongs to the document list, while an unlisted one is this call's to
  // release. This comes after the save, so the document is also released when the update or the
  // save fails.
  if (!doc->Listed) doc->Release();
  return status;
}

int GetObjectFormUrl(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  if (!ObjectModel) return kStatusNotSupported;
  ObjectTypeEntry* type = TypeNamed(Self(object), *(*args)[0]);
  // An unknown type is an error here, unlike in GetOptCatalog.
  if (type == nullptr) return kStatusNotFound;
  out->SetString(type->form->url.ToText());
  return 0;
}

int GetObjectForm(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  if (!ObjectModel) return kStatusNotSupported;
  ObjectTypeEntry* type = TypeNamed(Self(object), *(*args)[0]);
  if (type == nullptr) return kStatusNotFound;
  // The form stays with the type entry, so the script is given a reference of its own.
  SetObjectWithRef(out, type->form);
  return 0;
}

// An unknown name is not an error: the call succeeds and leaves the result as it was, so a script
// can use it to test whether a catalog exists.
int GetOptCatalog(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  if (XmCatalog* catalog = Self(object)->FindCatalog(AtomOf((*args)[0]->ToStr()))) {
    SetObjectWithRef(out, catalog);
  }
  return 0;
}

// Maps a record to the URL of the object it stands for. The record's element name must be a
// registered type; the database then picks the primary type, and the URL joins that type's name
// with the record's own "id".
int GetRecordPrimaryObjectUrl(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                              BmVariant* out) {
  if (args->count < 1) return kStatusArgumentCount;
  XmElem* record = nullptr;
  if (int status = VariantToXmElem(*(*args)[0], &record)) return status;
  XmDb* db = Self(object);
  if (db->FindObjectType(record->FormElem->name) == nullptr) return kStatusNotSupported;
  ObjectTypeEntry* primary = db->GetRecordPrimaryObjectType(record);
  if (primary == nullptr) return kStatusNotSupported;
  BmVariant id;
  if (XmElem* id_elem = record->FindChildByName(MemberNameTable().InternText("id"))) {
    // An id that cannot be read is treated like a missing one: the URL is still built, with an
    // undefined id.
    if (id_elem->GetValue(&id) != 0) id.SetUndefined();
  }
  BmUrl url;
  // The type's name comes from the top element of the primary type's form, which may differ from
  // the record's element name.
  MakeObjectDocUrl(&url, db->name, MemberNameTable().GetName(primary->form->topElem->name), id);
  out->SetString(url.ToText());
  return 0;
}

// Hands one statement to the SQL layer and returns its status; no rows reach the script, as the
// result is never set. Restriction is tested before the storage, as in SqlConnection, but here the
// environment carries the mark.
int RunSql(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  if (env != nullptr && env->restricted) return kStatusRestricted;
  XmDb* db = Self(object);
  if (db->ownStorage == nullptr) return RaiseError("Databse does not use SQL storage");
  auto* exec = GetDbSqlScriptHooks().exec_sql;
  if (exec == nullptr) return kStatusNotSupported;
  return exec(db, (*args)[0]->ToStr());
}

int GetRegisteredCatalogs(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                          BmVariant* out) {
  if (ObjectModel) return RaiseError("Method is not supported with object model");
  XmDb* db = Self(object);
  JsArray* array = JsArray::New();
  if (array == nullptr) return kStatusOutOfMemory;
  for (uint64_t i = 0; i < db->catalogs.Count(); ++i) {
    XmCatalog* catalog = db->catalogs.At(i);
    // Empty slots are skipped, unlike in SharedDocs, so an index in the array need not match the
    // position in the catalog list.
    if (catalog == nullptr) continue;
    BmVariant item;
    // A catalog without a form object still has a URL of its own, which is listed instead.
    item.SetString((catalog->form != nullptr ? catalog->form->url : catalog->form_url).ToText());
    if (int status = array->AppendCopy(item)) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

}  // namespace

// The static is constructed on first use, so the SQL layer can set its hooks at any point of
// start-up without depending on initialisation order.
DbSqlScriptHooks& GetDbSqlScriptHooks() {
  static DbSqlScriptHooks hooks;
  return hooks;
}

// Used as a plain value, a database gives its name.
int XmDb::GetValue(BmVariant* out) {
  out->SetString(name);
  return 0;
}

// The table is tried first, so a name listed there hides a member of the same name in BmObject;
// other names go to the base class.
int XmDb::GetProperty(uint64_t atom, BmVariant* out) {
  if (getters.Find(atom) != nullptr) return GetByTable(getters, this, atom, out);
  return BmObject::GetProperty(atom, out);
}

// A name that has only a getter, such as "Name", is not found here, so assigning to it is left to
// BmObject.
int XmDb::SetProperty(uint64_t atom, const BmVariant& value) {
  if (setters.Find(atom) == nullptr) return BmObject::SetProperty(atom, value);
  return SetByTable(setters, this, atom, value);
}

int XmDb::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                     const JsSourcePos& position, BmVariant* result) {
  if (JsMethodFn method = methods.Lookup(atom)) {
    // Stands in for a null argument list, so methods can read args->count directly:
    // RegisterObjectType called that way sees 0 and returns kStatusArgumentCount.
    VariantArray none;
    return method(this, args != nullptr ? args : &none, env, position, result);
  }
  return BmObject::CallMethod(atom, args, env, position, result);
}

// The strings are the names scripts use, so changing one breaks its callers. A new member needs
// both its handler above and a row here.
void RegisterXmDbMembers() {
  constexpr std::pair<const char*, NativeMemberHandler> kGetters[] = {
      {"Name", &GetName},
      {"UseObjectTypes", &GetUseObjectTypes},
      {"UseSqlStorage", &GetUseSqlStorage},
      {"UseFtV2", &GetUseFtV2},
      {"SqlConnection", &GetSqlConnection},
      {"IsShared", &GetIsShared},
      {"StorageDirectory", &GetStorageDirectory},
      {"ObjectForms", &GetObjectForms},
      {"SharedDocs", &GetSharedDocs},
  };
  for (const auto& [name, fn] : kGetters) MemberHandlerTable::Insert(&getters, name, fn);
  // HostDir can only be written through these tables; the folder in force is read through
  // StorageDirectory.
  MemberHandlerTable::Insert(&setters, "HostDir", &SetHostDir);
  constexpr std::pair<const char*, JsMethodFn> kMethods[] = {
      {"RegisterObjectType", &RegisterObjectType},
      {"RegisterCatalog", &RegisterCatalog},
      {"OpenObjectDoc", &OpenObjectDoc},
      {"OpenNewObjectDoc", &OpenNewObjectDoc},
      {"DeleteObjectDoc", &DeleteObjectDoc},
      {"ChangeObjectFields", &ChangeObjectFields},
      {"UpdateObjectSecondaryData", &UpdateObjectSecondaryData},
      {"GetObjectFormUrl", &GetObjectFormUrl},
      {"GetObjectForm", &GetObjectForm},
      {"GetOptCatalog", &GetOptCatalog},
      {"GetRecordPrimaryObjectUrl", &GetRecordPrimaryObjectUrl},
      {"RunSql", &RunSql},
      {"GetRegisteredCatalogs", &GetRegisteredCatalogs},
  };
  for (const auto& [name, fn] : kMethods) methods.Add(name, fn);
}
