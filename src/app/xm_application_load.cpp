// Configuring, loading and flushing an application, and the desktop
// client's start settings.
#include <chrono>
#include <thread>

#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_expr.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/server_config.h"
#include "platform/program_path.h"
#include "platform/tick_clock.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"
#include "storage/db_url_schemes.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/global_settings.h"

namespace {

// How long FlushAll waits for the full-text task to stop.
constexpr uint64_t kFtStopWaitSeconds = 15;

// Whole seconds, so 1999 ms on the tick counter reads as 1. The two sources need not share a
// starting point, so only the difference between two readings means anything.
uint64_t NowSeconds() {
  if (auto clock = GetAppServiceHooks().clock_seconds) return clock();
  return platform::GetTickCount64() / 1000;
}

void Pause100Ms() {
  if (auto pause = GetAppServiceHooks().pause) return pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Runs a METHOD's code once with object as this, in the document scope
// chain (application object, global scope objects, object); the value is
// dropped.
int RunMethodOn(const XmFormElem* method, BmObject* object) {
  // A method element without code counts as a successful run, so callers need not test for it.
  if (!method->expr) return 0;
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, object)) return status;
  return method->expr->RunDiscardResult(&env);
}

// Returns FetchDoc's status unchanged after logging it, so a caller has only to pass the status
// on.
int OpenAppDoc(const BmUrl& url, XmDoc** out) {
  DocOpenParams params;
  DocLoadOptions options;
  const int status = FetchDoc(url, nullptr, params, options, out);
  if (status == 0) return 0;
  const BmStr error = GetFailureText(status);
  HostOutputMode = 2;
  BmStr line =
      StrConcat(StrConcatText("Error loading document ", url.ToText()), BmStr::FromText(".\n"));
  WriteLogLine("tarvo", StrConcat(line, error).Text(), 255);
  WriteLogLine("", error.Text(), 255);
  return status;
}

// Saves every listed document that is changed, not loading and AutoSave;
// the list lock is left around each save. A failed save keeps the changed
// flag (the document is still unsaved) and is logged.
void SaveChangedDocs(DocList& list) {
  // The mutex is recursive and guard gives up one level only. The caller must not hold the list
  // lock already, or it would stay held during each save.
  std::unique_lock<std::recursive_mutex> guard(list.lock);
  // The count is read again on every pass because the list may change while a save runs without
  // the lock.
  for (uint64_t i = 0; i < list.docs.count; ++i) {
    XmDoc* doc = list.docs[i];
    if (doc->Loading || !doc->IsChanged || !doc->AutoSave) continue;
    // This reference keeps the document alive once the lock is off, through the save and the
    // change of its flag. It is dropped before the lock is taken again, so whatever the release
    // sets off runs outside the lock.
    doc->AddRef();
    guard.unlock();
    const int status = SaveDoc(doc);
    if (status == 0) {
      doc->IsChanged = 0;
    } else {
      BmStr line = StrConcat(StrConcatText("Unable to save document ", doc->Url.ToText()),
                             BmStr::FromText(": "));
      WriteLogLine("", StrConcat(line, GetFailureText(status)).Text(), 255);
    }
    doc->Release();
    guard.lock();
  }
}

// The error of an application folder without its settings file, with the
// file's path.
int RaiseMissingSettingsFile(const BmStr& path) {
  return AddErrorParamText(RaiseError(GetStatusText(kStatusFileNotFound)), "FilePath",
                           path.Text());
}

}  // namespace

// Returns 5 when a pair cannot be added. The settings then hold the pairs copied so far, and the
// identity and folders are not yet touched.
int XmApplication::CopyGlobalSettings() {
  settings.Clear();
  for (NameValuePair* pair : GlobalSettings.pairs) {
    if (settings.AppendPair(std::string_view(pair->name.Text(), pair->name.length),
                            std::string_view(pair->value.Text(), pair->value.length)) == nullptr) {
      return 5;
    }
  }
  const ServerIdentity& identity = GetServerIdentity();
  appId = identity.app_id;
  appName = identity.app_name;
  const BmStr program_dir = BmStr::FromText(platform::GetProgramDirectory().c_str());
  // An application folder set earlier is kept, while the data folder is always replaced. Both must
  // be final before they are copied into databases below.
  if (appDir.IsEmpty()) appDir = program_dir;
  dataDir = program_dir;
  databases.designDir = appDir;
  databases.dataDir = dataDir;
  return 0;
}

// The first settings file is required and the second optional. Both are read before the database,
// configuration and storage steps, and the first failing step ends the call with its status.
int XmApplication::Configure(const BmStr& dir, const char* first_ini, const char* second_ini) {
  appDir = dir;
  if (dataDir.IsEmpty()) dataDir = dir;
  databases.designDir = appDir;
  databases.dataDir = dataDir;
  const BmStr first = JoinPath(appDir, BmStr::FromText(first_ini));
  if (!PathExists(first.Text())) return RaiseMissingSettingsFile(first);
  if (int status = settings.LoadFile(first.Text(), false, false)) return status;
  const BmStr second = JoinPath(appDir, BmStr::FromText(second_ini));
  if (PathExists(second.Text())) {
    if (int status = settings.LoadFile(second.Text(), true, true)) return status;
  }
  // The fixed databases are the application's own too; its settings may
  // then place them.
  MarkFixedDbs(&databases);
  if (int status = ApplyPackageDbSettings()) return status;
  if (int status = ReadDbSettings()) return status;
  if (int status = LoadAppConfig()) return status;
  if (int status = SetUpStorage()) return status;
  return SelectAppModule();
}

int XmApplication::Load() {
  if (int status = OpenOwnStores()) return status;
  // Without an application document the load ends here, so the agent start, OnAppInit and the
  // statistics refresh are skipped too.
  if (appDocUrl.scheme.IsEmpty()) return 0;
  if (!ObjectModel) {
    QueryNamesToLowerCase = true;
    if (int status = OpenAppDoc(appDocUrl, &appDoc)) return status;
    if (int status = BindEventHandlers(appDoc->Form)) return status;
    (void)RebuildCatalogs(0, 0);  // a failed rebuild leaves the catalogs as they were
    // The rebuild's status was dropped on purpose, so an error it left on the thread must not be
    // taken for a failure of a later step.
    ClearThreadError();
  }
  if (auto start = GetAppServiceHooks().start_xdb_agent) {
    if (int status = start()) return status;
  }
  // ObjectModel is tested first because in that mode the block above has not opened appDoc, and
  // its Form must not be read.
  if (!ObjectModel && appDoc->Form != nullptr) {
    const XmFormElem* init = appDoc->Form->ChildByName("OnAppInit");
    if (init != nullptr && init->type == kFormElemMethod) {
      // A failing OnAppInit fails the whole load, and the statistics refresh below is then not
      // reached.
      if (int status = RunMethodOn(init, appDoc)) return status;
    }
  }
  const BmStr default_db = defaultDbName.Get();
  if (LdsServerMode && !default_db.IsEmpty()) {
    XmDb* db = nullptr;
    if (int status = ObtainDb(default_db, &db)) return status;
    return db->RefreshCatalogStats();
  }
  return 0;
}

void XmApplication::FlushAll() {
  SaveChangedDocs(sharedDocs);
  const uint64_t count = databases.DbCount();
  // Cleared by the first failed commit, which ends both loops. The full-text part below still
  // runs.
  bool committed = true;
  for (uint64_t i = 0; i < count && committed; ++i) {
    XmDb* db = databases.DbAt(i);
    // A database without a spec is always committed here. With one, a shared database is skipped
    // in client mode but committed otherwise, unless it has a store hook.
    if (db->spec != nullptr &&
        ((LdsClientMode() && db->spec->shared) || db->spec->HasStoreHook())) {
      continue;
    }
    for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
      XmCatalog* catalog = db->catalogs.At(j);
      if (catalog != nullptr && catalog->Commit() != 0) {
        committed = false;
        break;
      }
    }
  }
  AppServiceHooks& hooks = GetAppServiceHooks();
  // In this mode the stop hook is all that is done for full text, and the index flush at the end
  // is not reached.
  if (FtV2) {
    if (hooks.stop_lucene_task != nullptr) hooks.stop_lucene_task();
    return;
  }
  if (ftTask != nullptr) {
    ftTask->RequestStop();
    const uint64_t start = NowSeconds();
    while (ftTask->IsRunning()) {
      // Unflushed indexes are rebuilt at the next start; a task that does
      // not stop must not hold the process.
      if (NowSeconds() - start >= kFtStopWaitSeconds) return;
      Pause100Ms();
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    XmDb* db = databases.DbAt(i);
    if (db->ownFtIndex == nullptr || hooks.flush_ft_index == nullptr) continue;
    // The first index that fails to flush ends the loop, and the failure is not reported because
    // FlushAll returns nothing.
    if (hooks.flush_ft_index(db) != 0) break;
  }
}

int XmApplication::GetClientStartSettings(BmUrl* start_url, BmStr* ui_style, bool* use_mdi) {
  const XmFormElem* handler = eventHandlers[kAppOnGetClientAppInfo];
  BmObject* object = nullptr;
  // A missing handler, one without a parsed tree and one that returns no object all lead to the
  // defaults below. A handler that fails returns its status instead.
  if (handler != nullptr && handler->expr && handler->expr->Tree() != nullptr) {
    JsEnvironment env;
    if (int status = MakeDocScopeChain(&env, nullptr)) return status;
    BmVariant value;
    if (int status = handler->expr->Run(&env, &value)) return status;
    if (value.IsObject()) {
      object = value.object;
      // The object needs a reference of its own, since the one held by value is given up just
      // below.
      object->AddRef();
    }
    ReleaseValueObject(value);
  }
  if (object == nullptr) {
    *start_url = appDocUrl;
    ui_style->Free();
    *use_mdi = false;
    return 0;
  }
  auto member = [object](const char* name, BmVariant* out) {
    return object->GetProperty(MemberNameTable().InternText(name), out);
  };
  BmVariant url_value;
  BmVariant style_value;
  BmVariant mdi_value;
  int status = member("start_url", &url_value);
  if (status == 0) {
    // The address is parsed against the URL of specDoc when there is one, otherwise against the
    // application document's.
    const BmUrl& base = specDoc != nullptr ? specDoc->Url : appDocUrl;
    status = start_url->Parse(url_value.ToStr().Text(), base);
  }
  if (status == 0) status = member("ui_style", &style_value);
  if (status == 0) *ui_style = style_value.ToStr();
  *use_mdi = false;
  // use_mdi is optional: a failed read or an undefined value leaves false and status 0. Failures
  // on start_url or ui_style are returned, as is a value ParseBool rejects.
  if (status == 0 && member("use_mdi", &mdi_value) == 0 && mdi_value.kind != kKindUndefined) {
    status = mdi_value.ParseBool(use_mdi);
  }
  // Every path from the first member read comes through here, so new steps should set status
  // rather than return early, or these references would leak.
  ReleaseValueObject(url_value);
  ReleaseValueObject(style_value);
  ReleaseValueObject(mdi_value);
  object->Release();
  return status;
}
