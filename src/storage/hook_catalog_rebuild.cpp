// Rebuilding the catalogs of a database through its store hook
// (catalog_rebuild.h).
#include "base/log_registry.h"
#include "base/runtime_hooks.h"
#include "base/ui_text.h"
#include "host/runtime_helpers.h"
#include "storage/catalog_rebuild.h"
#include "storage/object_doc_url.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"

namespace {

// Walks the objects of the GetAllObjects walker; the loop's status.
int WalkHookObjects(XmDb* db, BmObject* walker, bool* started) {
  for (;;) {
    BmVariant more;
    if (int status = CallHookObjectMethod(walker, "GetNext", nullptr, 0, &more)) return status;
    bool has_object = false;
    const int status = more.ToBool(&has_object);
    // Released before the status is tested, so that the early return does not leave the value's
    // object unreleased.
    ReleaseValueObject(more);
    if (status != 0) return status;
    if (!has_object) return 0;
    // Progress starts with the first object, so an empty walk shows none. The flag belongs to the
    // caller: if it comes in true, start is not called again, and afterwards it tells whether
    // progress was started.
    if (!*started) {
      if (auto* start = GetTaskProgressHooks().start) {
        start(GetUiText("messages.rebuilding_catalogs", ""));
      }
      *started = true;
    }
    BmVariant id_value;
    if (int get = CallHookObjectMethod(walker, "GetId", nullptr, 0, &id_value)) return get;
    int64_t id = 0;
    const int id_status = id_value.GetInt64(&id);
    ReleaseValueObject(id_value);
    if (id_status != 0) return id_status;
    BmUrl url;
    MakeOldStyleObjectUrl(&url, db->name, id);
    WriteLogLine("rctg", url.ToText().Text(), 0);
    // Nothing is taken back from this call, so the walk goes on to the next object. Only a failing
    // GetNext or GetId, or a value that cannot be converted, ends it early.
    RebuildObjectAtUrl(url, id, false);
    // The log is looked up first so that the memory text is not built when nobody would read it.
    if (FindLog("rctg") != nullptr) {
      WriteLogLine("rctg", GetProcessMemoryUsageText().Text(), 0);
    }
  }
}

}  // namespace

int RebuildCatalogsThroughHook(XmDb* db, uint64_t a, uint64_t b, bool* started) {
  const XmDbSpec* spec = db->spec;
  // A database without a hook document has nothing to rebuild here, which counts as success.
  if (spec == nullptr || spec->hookDoc == nullptr) return 0;
  const HookArg start_args[] = {
      {HookStr(db->name)}, {HookInt(static_cast<int64_t>(a))}, {HookInt(static_cast<int64_t>(b))}};
  if (int status = CallStoreHookFunction(*spec, kHookRebuildAllCatalogsStart, start_args, 3,
                                         kHookRunNoValue, nullptr)) {
    return status;
  }
  const HookArg name{HookStr(db->name)};
  BmVariant walker;
  if (int status =
          CallStoreHookFunction(*spec, kHookGetAllObjects, &name, 1, kHookRunObject, &walker)) {
    return status;
  }
  // The status is held back, not returned at once, so that the walker is released and the finish
  // function called after a failed walk as well. The caller gets the walk's status.
  const int status = WalkHookObjects(db, walker.object, started);
  walker.object->Release();
  // The finish only tells the hook that the pass is over.
  (void)CallStoreHookFunction(*spec, kHookRebuildAllCatalogsFinish, &name, 1, kHookRunNoValue,
                              nullptr);
  return status;
}
