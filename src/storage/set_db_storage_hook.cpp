/*
 * Lets a script attach a store hook to a declared database at run time. The script function checks
 * the argument count and hands over to SetDbStorageHook, which obtains the database, clears its
 * full-text flag, binds the hook to the URL and then runs Init. The binding has to come before
 * Init, and the success flag is set last on this path.
 */
#include "storage/set_db_storage_hook.h"

#include <mutex>

#include "base/status_code.h"
#include "documents/document_hooks.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "storage/db_store_hook.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/bm_url.h"

namespace {

std::mutex& RebindLock() {
  static std::mutex lock;
  return lock;
}

int SetDbStorageHookFunction(uint64_t /*name*/, JsArgList* args, JsEnvironment* /*env*/,
                             const JsSourcePos& /*position*/, BmVariant* result) {
  if (args->count < 2) return kStatusArgumentCount;
  bool bound = false;
  // On failure the script gets the status and result stays untouched; false is kept for a call
  // that succeeded without binding.
  if (int status = SetDbStorageHook((*args)[0]->ToStr(), (*args)[1]->ToStr(), &bound)) {
    return status;
  }
  result->SetBool(bound);
  return 0;
}

}  // namespace

int SetDbStorageHook(const BmStr& db_name, const BmStr& url_text, bool* bound) {
  *bound = false;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(db_name, &db)) return status;
  XmDbSpec* spec = db->spec;
  if (spec == nullptr) return kStatusOutOfMemory;
  if (LdsClientMode() && spec->shared) {
    *bound = true;  // the remote data server stores this database
    return 0;
  }
  // Tested before the flag is cleared, so a database without a declared hook keeps its full-text
  // setting.
  if (!spec->hookDeclared) return 0;
  {
    std::lock_guard<std::mutex> guard(RebindLock());
    spec->fullText = false;
  }
  BmUrl url;
  if (int status = url.Parse(url_text.Text(), BmUrl::Empty())) return status;
  if (int status = BindDbStoreHook(spec, url)) return status;
  {
    std::lock_guard<std::mutex> guard(RebindLock());
    if (int status = RunStoreHookInit(spec, db->name)) return status;
  }
  *bound = true;
  return 0;
}

int RegisterStoreHookScriptFunctions() {
  return BindGlobalFunction("SetDbStorageHook", CodeAccessClass::kUnrestricted,
                            &SetDbStorageHookFunction);
}
