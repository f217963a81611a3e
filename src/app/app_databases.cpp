// The databases of an application: settings records, creation with the
// application's set-up, look-ups across databases and database documents.
#include <cstring>
#include <mutex>

#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "forms/form_settings.h"
#include "storage/store_hook_call.h"
#include "storage/store_lock.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"

XmDbSpec* XmApplication::ObtainDbSpec(const BmStr& name) {
  const bool had = databases.FindDbSpec(name) != nullptr;
  XmDbSpec* spec = databases.ObtainDbSpec(name);
  if (spec == nullptr || had) return spec;
  // New records of these two names carry their role from the name alone.
  if (ObjectModel && std::strcmp(name.Text(), "trash") == 0) spec->data = true;
  if (!ObjectModel && std::strcmp(name.Text(), "storage") == 0) spec->design = true;
  return spec;
}

XmDbSpec* XmApplication::FindDbSpec(const BmStr& name) { return databases.FindDbSpec(name); }

int XmApplication::ObtainDb(const BmStr& name, XmDb** out) {
  // The record first, so that a new database gets the name's role.
  if (ObtainDbSpec(name) == nullptr) return 5;
  return databases.ObtainDb(name, out);
}

int XmApplication::SetUpNewDb(XmDb* db) {
  auto* app = static_cast<XmApplication*>(db->registry != nullptr ? db->registry->owner : nullptr);
  XmDbSpec* spec = db->spec;
  if (app == nullptr || spec == nullptr) return 0;
  if (LdsClientMode() && spec->shared) return 0;
  if (spec->hookDoc != nullptr) {
    if (int status = RunStoreHookInit(spec, db->name)) return status;
  }
  if (spec->fullText && !FtV2) {
    AppServiceHooks& hooks = GetAppServiceHooks();
    const int status = hooks.open_ft_index != nullptr ? hooks.open_ft_index(db) : 10;
    // Another process holds the index: nothing of it was read or written,
    // and the database is refused with the holder's name, as a block file
    // another process holds is (at start-up, the program stops).
    if (IsStoreInUseRefusal(status)) return status;
    if (status != 0 && status != 10) {
      BmStr line =
          StrConcat(StrConcatText("Error loading FT index '", db->name), BmStr::FromText("'.\n"));
      line = StrConcat(line, GetFailureText(status));
      WriteLogLine("", line.Text(), 255);
    }
    std::lock_guard<std::mutex> guard(app->ftTaskLock);
    if (app->ftTask == nullptr && !ObjectModel && hooks.start_ft_task != nullptr) {
      app->ftTask = hooks.start_ft_task(app);
    }
  }
  return 0;
}

XmCatalog* XmApplication::FindCatalog(uint64_t name_atom) {
  const uint64_t count = databases.DbCount();
  for (uint64_t i = 0; i < count; ++i) {
    if (XmCatalog* catalog = databases.DbAt(i)->FindCatalog(name_atom)) return catalog;
  }
  return nullptr;
}

void* XmApplication::FindDbFtIndex(const BmStr& name) {
  XmDb* db = databases.FindDb(name);
  return db != nullptr ? db->ownFtIndex : nullptr;
}

int XmApplication::RebuildCatalogs(uint64_t a, uint64_t b) {
  // The list lock is held only to read each entry: a rebuild opens
  // documents, which may create databases.
  for (uint64_t i = 0;; ++i) {
    XmDb* db = databases.DbAt(i);
    if (db == nullptr) return 0;
    if (int status = db->RebuildCatalogs(a, b)) return status;
  }
}

void XmApplication::RegisterDbDoc(XmDoc* doc) {
  XmDb* db = nullptr;
  if (ObtainDb(doc->Url.host, &db) != 0) {
    ClearThreadError();
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
  for (uint64_t i = 0; i < db->sharedDocs.Count(); ++i) {
    XmDoc* listed = db->sharedDocs.At(i);
    if (listed != nullptr && listed->TopElemName == doc->TopElemName) return;
  }
  bool added = false;
  doc->AddRef();
  if (!db->AddSharedDoc(doc, &added) || !added) doc->Release();
}

void XmApplication::ReplaceDbDoc(XmDoc* old_doc, XmDoc* new_doc) {
  XmDb* db = nullptr;
  if (ObtainDb(old_doc->Url.host, &db) != 0) {
    ClearThreadError();
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(db->sharedDocsLock);
  for (uint64_t i = 0; i < db->sharedDocs.Count(); ++i) {
    if (db->sharedDocs.At(i) == old_doc) {
      new_doc->AddRef();
      db->sharedDocs.Replace(i, new_doc);
      old_doc->Release();
      return;
    }
  }
}

int XmApplication::SetUpLocalDataDb(const BmStr& name) {
  XmDbSpec* spec = ObtainDbSpec(name);
  if (spec == nullptr) return 5;
  spec->data = true;
  return 0;
}

int XmApplication::OpenOwnStores() {
  for (uint64_t i = 0;; ++i) {
    XmDbSpec* spec = databases.SpecAt(i);
    if (spec == nullptr) return 0;
    if (spec->package || spec->HasStoreHook() || (LdsClientMode() && spec->shared)) continue;
    const bool own_folder = spec->IsDataDb() && !spec->storageDir.IsEmpty();
    if (!(spec->fullText && !FtV2) && !own_folder) continue;
    XmDb* db = nullptr;
    if (int status = ObtainDb(spec->name, &db)) return status;
  }
}
