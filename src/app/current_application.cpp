/*
 * Answers which application the calling thread works for and hands that answer to the lower layers
 * through their hooks. In multi-tenant mode a thread-local slot names the application, and a null
 * slot means the global one; with the mode off the slot is ignored. Push and Pop nest switches by
 * saving earlier slot values on a per-thread stack. Most hooks look the application up when they
 * are called, not when they are installed, so a switch takes effect at the next call.
 */
#include "app/current_application.h"

#include <vector>

#include "app/caller_access.h"
#include "app/caller_context.h"
#include "app/global_switches.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "elements/object_model_hooks.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "host/bm_thread.h"
#include "host/console_shell.h"
#include "host/server_config.h"
#include "host/shell_folders.h"
#include "host/sys_access.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "util/file_url_scheme.h"

std::atomic<bool> MultiTenantMode{false};
std::atomic<bool> LdsServerMode{false};
std::atomic<bool> QueryNamesToLowerCase{false};
std::atomic<bool> StandardDataDbMode{false};

namespace {

std::atomic<bool> lds_client_mode{false};
thread_local XmApplication* current_slot = nullptr;
// Freed with its thread: a thread that ends inside a tenant switch leaves
// nothing behind.
thread_local std::vector<XmApplication*> tenant_stack;

// A tenant answers with its tenant id. The main application answers with its own appId and falls
// back to the server identity only when that is empty.
BmStr CurrentAppId() {
  XmApplication* app = GetCurrentApplication();
  if (!app->isMain) return app->tenantId;
  if (!app->appId.IsEmpty()) return app->appId;
  return GetServerIdentity().app_id;
}

BmStr CurrentTenantId() { return GetCurrentApplication()->tenantId; }

int RebuildAllCatalogs(uint64_t first, uint64_t second) {
  XmApplication* app = GetCurrentApplication();
  // The console command rebuilds everything: every catalog is marked first.
  for (uint64_t i = 0; i < app->databases.DbCount(); ++i) {
    XmDb* db = app->databases.DbAt(i);
    for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
      // An index may hold no catalog, so null entries are skipped. Marking changes only the flag;
      // the rebuild itself happens in the call after the loops, whose status is returned.
      if (XmCatalog* catalog = db->catalogs.At(j)) catalog->needsRebuild = true;
    }
  }
  return app->RebuildCatalogs(first, second);
}

}  // namespace

// The language runs the static's initialization once, so threads that arrive together on first use
// all get the same object.
XmApplication* GlobalApplication() {
  // Made on first use and never released: threads may still read it while
  // the process exits.
  static XmApplication* global = new XmApplication(true);
  return global;
}

XmApplication* GetCurrentApplication() {
  if (!MultiTenantMode.load(std::memory_order_relaxed)) return GlobalApplication();
  XmApplication* app = current_slot;
  return app != nullptr ? app : GlobalApplication();
}

void SetLdsClientMode(bool on) { lds_client_mode = on; }

// Returns the raw slot: null where GetCurrentApplication would give the global application, and
// whatever was stored even while multi-tenant mode is off.
XmApplication* GetCurrentApplicationSlot() { return current_slot; }

// Overwrites the slot without saving it on the stack. Code that must return to the earlier
// application has to keep the old slot value or use Push and Pop.
void SetCurrentApplication(XmApplication* app) { current_slot = app; }

// Both do nothing while the mode is off: the slot is not read then.
void PushCurrentApplication(XmApplication* app) {
  if (!MultiTenantMode.load(std::memory_order_relaxed)) return;
  // The raw slot is saved, null included, so the last Pop returns to the global default. From an
  // empty slot, pushing A and then B leaves the stack as null, A; the first Pop makes A current
  // and the second sets the slot back to null.
  tenant_stack.push_back(current_slot);
  current_slot = app;
}

void PopCurrentApplication() {
  // The mode must not change between a Push and its Pop: a Push made while it is off saves
  // nothing, so a later Pop with it on would take an outer switch's entry.
  if (!MultiTenantMode.load(std::memory_order_relaxed) || tenant_stack.empty()) return;
  current_slot = tenant_stack.back();
  tenant_stack.pop_back();
  if (tenant_stack.empty()) tenant_stack.shrink_to_fit();
}

void InstallAppHooks() {
  GetFormSourceHooks().current_registry = [] { return &GetCurrentApplication()->forms; };
  GetDocumentAppHooks().current_doc_list = [] { return &GetCurrentApplication()->sharedDocs; };
  GetDocumentAppHooks().lds_client_mode = [] { return lds_client_mode.load(); };
  GetStorageAppHooks().current_db_registry = [] { return &GetCurrentApplication()->databases; };
  GetStorageAppHooks().set_up_new_db = &XmApplication::SetUpNewDb;
  GetStorageAppHooks().default_db_name = [] {
    return GetCurrentApplication()->defaultDbName.Get();
  };
  GetStorageAppHooks().app_spec_loaded = [] { return GetCurrentApplication()->specLoaded; };
  GetStorageAppHooks().restricted_file_access = [] {
    return GetCurrentApplication()->restrictedFileAccess;
  };
  GetObjectModelHooks().default_db_name = [] {
    return GetCurrentApplication()->defaultDbName.Get();
  };
  GetThreadHooks().current_application = []() -> void* { return GetCurrentApplication(); };
  // A thread started for a tenant works for that tenant.
  GetThreadHooks().enter_application = [](void* app) {
    // The global application is not written because a new thread's slot starts null, which already
    // means the global one.
    if (app != GlobalApplication()) SetCurrentApplication(static_cast<XmApplication*>(app));
  };
  InstallCallerHooks();  // and the threads scripts start work for their starter's caller
  GetShellFolderHooks().current_application_id = &CurrentAppId;
  GetRuntimeHooks().current_tenant_id = &CurrentTenantId;
  GetConsoleHooks().rebuild_catalogs = &RebuildAllCatalogs;
  GetSysAccessHooks().check_path_allowed = &CheckCallerMayReachPath;
  // Copies the pointer assigned on the line above, so the two lines must keep this order.
  GetFileSchemeHooks().check_path_allowed = GetSysAccessHooks().check_path_allowed;
  InstallUiTextHooks();
  SaveHooks& save = GetSaveHooks();
  save.app_write_doc_info = [] { return GetCurrentApplication()->writeDocInfo.load(); };
  save.app_instance_id = [] { return GetCurrentApplication()->instanceId.Get(); };
  save.lds_server_mode = [] { return LdsServerMode.load(); };
  save.ft_v2 = [] { return FtV2; };
  save.xml_export_tabs = [] { return XmlExportTabs; };
  // Hands out the address of the application's own list. The save code borrows it and sees later
  // changes to it.
  save.before_save_triggers = []() -> const TArray<XmFormElem*>* {
    return &GetCurrentApplication()->beforeSaveTriggers;
  };
  save.save_triggers = []() -> const TArray<XmFormElem*>* {
    return &GetCurrentApplication()->saveTriggers;
  };
}

void FlushAllApplications() {
  // The tenant layer flushes its tenants before calling this.
  GlobalApplication()->FlushAll();
}
