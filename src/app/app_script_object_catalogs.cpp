// Catalog entries for the extended build code of catalogs, catalog
// look-up and rebuild, and the remote data service's administration as a
// client.
#include <mutex>
#include <shared_mutex>

#include "app/app_query_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/unique_id.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/name_value_list.h"

namespace {

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// The catalog that the build code fills: 4 when "DestCatalog" is not in
// scope, 3 when it holds no catalog.
int DestCatalog(JsEnvironment* env, XmCatalog** out) {
  // Without an environment nothing can be in scope, so a null env ends in the same 4 as a missing
  // variable.
  JsVariable* variable = env != nullptr ? env->FindVariable(Atom("DestCatalog")) : nullptr;
  if (variable == nullptr) return 4;
  const BmVariant& value = variable->value;
  if (!value.IsObject() || value.object == nullptr) return 3;
  // The build environment binds a catalog; anything else is no catalog.
  auto* catalog = dynamic_cast<XmCatalog*>(value.object);
  // The cast yields null for an object of another class, so no caller gets a mistyped pointer. The
  // catalog is passed on borrowed; no reference is taken.
  if (catalog == nullptr) return 3;
  *out = catalog;
  return 0;
}

// Makes a new record from the destination catalog's record form, sets its id and hands it to the
// script. Nothing is stored here; StoreCatalogEntry is the method that gives a record to the
// catalog.
int AddCatalogEntry(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                    BmVariant* result) {
  XmCatalog* catalog = nullptr;
  if (int status = DestCatalog(env, &catalog)) return status;
  int64_t id = 0;
  if (args->count >= 1) {
    if ((*args)[0]->GetInt64(&id) != 0) return 3;
  } else {
    id = static_cast<int64_t>(MakeUniqueID(true));
  }
  // The record form comes with the catalog's form, so recordElem is read only after EnsureForm has
  // succeeded.
  if (int status = catalog->EnsureForm()) return status;
  if (catalog->recordElem == nullptr) return 4;
  XmElem* record = Instantiate(catalog->recordElem, nullptr, 0);
  if (record == nullptr) return 5;
  // Every catalog record is found by its id: a record form without one
  // cannot give entries.
  XmElem* id_elem = record->FindChildByName(Atom("id"));
  if (id_elem == nullptr) {
    // Until SetObject below the record belongs to this method, so each failing exit has to release
    // it.
    record->Release();
    return 4;
  }
  BmVariant value;
  value.SetInteger(id);
  if (int status = id_elem->SetValue(value)) {
    record->Release();
    return status;
  }
  result->SetObject(record);
  return 0;
}

int StoreCatalogEntry(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                      BmVariant*) {
  if (args->count < 1) return 16;
  const BmVariant& value = *(*args)[0];
  if (!value.IsObject() || value.object == nullptr) return 3;
  auto* record = dynamic_cast<XmElem*>(value.object);
  if (record == nullptr) return 3;
  XmCatalog* catalog = nullptr;
  if (int status = DestCatalog(env, &catalog)) return status;
  record->AddRef();  // the catalog's on success
  // false: a stored record of the same id is replaced.
  if (int status = catalog->ProcessRecord(record, false)) {
    record->Release();
    return status;
  }
  return 0;
}

// The argument count picks the work: none invalidates the catalog, two delete by key, and one is
// refused with 16. With (42, "person_id") the key is 42 and the field is the atom of person_id.
int DeleteCatalogEntries(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                         BmVariant*) {
  JsVariable* rebuild = env != nullptr ? env->FindVariable(Atom("DestRebuildOnly")) : nullptr;
  bool rebuild_only = false;
  if (rebuild != nullptr && rebuild->value.ToBool(&rebuild_only) != 0) {
    ClearThreadError();  // a value that is no bool counts as false
    rebuild_only = false;
  }
  // Leaves before DestCatalog is asked, so in rebuild-only mode a missing catalog is no error and
  // no records are deleted.
  if (rebuild_only) return 0;
  XmCatalog* catalog = nullptr;
  if (int status = DestCatalog(env, &catalog)) return status;
  if (args->count == 0) return catalog->Invalidate(false);
  if (args->count == 1) return 16;
  const uint64_t field = MemberNameTable().Intern((*args)[1]->ToStr());
  return catalog->DeleteRecordsByKey(*(*args)[0], field);
}

// Restricted code finds only the catalogs its caller's zone lists.
int FindCatalogArgument(JsArgList* args, const JsEnvironment* env, XmCatalog** out) {
  if (args->count < 1) return 16;
  const uint64_t atom = MemberNameTable().Intern((*args)[0]->ToStr());
  // The permission is checked before the look-up, so a refused caller gets the same answer for an
  // existing and a missing catalog. A permitted name that is not found still gives 0, with a null
  // catalog for the caller to handle.
  if (!CallerMayQueryCatalog(env, atom)) return kStatusRestricted;
  *out = GetCurrentApplication()->FindCatalog(atom);
  return 0;
}

int FindSharedCatalog(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                      BmVariant* result) {
  XmCatalog* catalog = nullptr;
  if (int status = FindCatalogArgument(args, env, &catalog)) return status;
  if (catalog == nullptr) return 3;
  return SetObjectResult(result, catalog);
}

int FindOptCatalog(BmObject*, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                   BmVariant* result) {
  XmCatalog* catalog = nullptr;
  if (int status = FindCatalogArgument(args, env, &catalog)) return status;
  // Success with the result left as it came in, so a script can test for a missing catalog without
  // handling an error.
  if (catalog == nullptr) return 0;
  return SetObjectResult(result, catalog);
}

// Works in two steps: the eligible catalogs are first invalidated and marked, database by
// database, and only then does one RebuildCatalogs call run for the application. An Invalidate
// that fails ends the call before the rebuild.
int RebuildAllCatalogs(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ObjectModel) return 3;
  XmApplication* app = GetCurrentApplication();
  for (uint64_t i = 0; i < app->databases.DbCount(); ++i) {
    XmDb* db = app->databases.DbAt(i);
    if (LdsClientMode() && db->spec != nullptr && db->spec->shared) continue;
    // Held for one database at a time and released at the end of each pass, so no list lock taken
    // here is still held when RebuildCatalogs runs.
    std::unique_lock<std::shared_mutex> guard(db->catalogListLock);
    for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
      XmCatalog* catalog = db->catalogs.At(j);
      if (catalog == nullptr) continue;
      const XmForm* form = catalog->form;
      // Both kinds are neither invalidated nor marked. A catalog whose form is null is treated
      // like an ordinary one.
      if (form != nullptr && (form->deletedDocsCatalog || form->objectCatalog)) continue;
      if (int status = catalog->Invalidate(true)) return status;
      catalog->needsRebuild = true;
    }
  }
  return app->RebuildCatalogs(0, 0);
}

int CatalogName(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) { return 3; }

int LdsDeleteDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                 BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  auto hook = GetAppQueryHooks().lds_delete_doc;
  // An unset hook is an error here, since the deletion asked for would not happen; DropXQueryCache
  // passes over unset hooks and still answers 0.
  if (hook == nullptr) return RaiseError("Remote data service is not available");
  return hook(url, false);
}

int DropXQueryCache(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  BmUrl url;
  if (args->count >= 1) {
    if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  }
  SaveHooks& hooks = GetSaveHooks();
  if (hooks.invalidate_lds_query_cache != nullptr) hooks.invalidate_lds_query_cache(url);
  if (hooks.notify_lds_object_changed != nullptr) hooks.notify_lds_object_changed(url, nullptr);
  return 0;
}

int IsLdsAdmin(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  // Set first, so each early return of 0 below already carries the answer false.
  result->SetBool(false);
  if (!LdsClientMode() || !LdsLegacyProtocol) return 0;
  auto hook = GetAppQueryHooks().send_lds_legacy_request;
  if (hook == nullptr) return RaiseError("Remote data service is not available");
  NameValueList reply;
  if (int status = hook(BmStr::FromText("Action: IsAdmin\r\nSessionID: 0\r\n\r\n"), &reply)) {
    return status;
  }
  const NameValuePair* line = reply.Find("IsAdmin");
  if (line != nullptr) {
    const BmStr& value = line->value;
    // An IsAdmin line with no value counts as yes, as do exactly 1 and true. The comparison is
    // case-sensitive, so True gives false, and so does a reply without the line.
    result->SetBool(value.IsEmpty() || std::string_view(value.Text(), value.length) == "1" ||
                    std::string_view(value.Text(), value.length) == "true");
  }
  return 0;
}

using namespace doc_def_access;
// Each row ties the name scripts use to its function and the access level it is registered with.
constexpr DocDefMethodRow kCatalogsMethods[] = {
    {"AddCatalogEntry", AddCatalogEntry, kUnrestricted},
    {"StoreCatalogEntry", StoreCatalogEntry, kUnrestricted},
    {"DeleteCatalogEntries", DeleteCatalogEntries, kUnrestricted},
    {"FindSharedCatalog", FindSharedCatalog, kApplication},
    {"FindOptCatalog", FindOptCatalog, kApplication},
    {"RebuildAllCatalogs", RebuildAllCatalogs, kUnrestricted},
    {"CatalogName", CatalogName, kSafe},
    {"LdsDeleteDoc", LdsDeleteDoc, kUnrestricted},
    {"DropXQueryCache", DropXQueryCache, kUnrestricted},
    {"IsLdsAdmin", IsLdsAdmin, kUnrestricted},
};

}  // namespace

void RegisterDocDefCatalogMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kCatalogsMethods); }
