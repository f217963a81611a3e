// What saving asks of the layers above documents: the request transaction
// of the calling thread, the application's save switches and triggers,
// full-text indexing and the cluster.
//
// Each owner sets its entries once at start-up (the web server the
// request, the application its switches and trigger lists, full-text
// indexing and the cluster theirs); tests install recording fakes and
// restore the table. Read without a lock. Unset entries answer as if the
// service were absent: no request, no triggers, no full-text provider, no
// cluster.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "util/bm_url.h"

class BmObject;
class XmDoc;
class XmFormElem;

// The request transaction running on the calling thread.
struct DocRequestInfo {
  int64_t userId = 0;  // 0: no user
  BmStr login;
  BmObject* authObject = nullptr;  // borrowed
};

struct SaveHooks {
  // GetCurrentKvTrans: true with the transaction's user when a request
  // runs on the calling thread.
  bool (*current_request)(DocRequestInfo* out) = nullptr;
  // The authenticated object of a "MethodRunnerTask" thread object
  // (borrowed), or null.
  BmObject* (*method_task_auth_object)(BmObject* thread) = nullptr;

  // The application's WriteDocInfo switch (unset: on), its instance id
  // (unset: empty), LDS server mode and XML-EXPORT-TABS (unset: off), FT-V2
  // (unset: the object model).
  bool (*app_write_doc_info)() = nullptr;
  BmStr (*app_instance_id)() = nullptr;
  bool (*lds_server_mode)() = nullptr;
  bool (*xml_export_tabs)() = nullptr;
  bool (*ft_v2)() = nullptr;
  // The current application's trigger lists: METHOD elements with their
  // code (borrowed; read again for each entry). Unset: none.
  const TArray<XmFormElem*>* (*before_save_triggers)() = nullptr;
  const TArray<XmFormElem*>* (*save_triggers)() = nullptr;

  // Full text. FT-V2 off: queue the saved document. FT-V2 on: the
  // provider's put of the document, its large-field put and delete; each
  // answers 4 when the URL's database has no provider.
  int (*ft_queue_doc_update)(XmDoc* doc) = nullptr;
  int (*ft_put_doc)(const BmUrl& url, XmDoc* doc) = nullptr;
  int (*ft_put_large_field)(const BmUrl& url, const BmStr& path, uint64_t id, const char* bytes,
                            uint64_t size, const BmStr& content_type) = nullptr;
  int (*ft_delete_large_field)(const BmUrl& url, uint64_t id) = nullptr;
  // FT-V2 off: a save that queued its document and then failed to store
  // it; the queue entry is set to what is stored. Reports its own failure
  // and may replace the thread's error.
  void (*ft_queue_doc_recheck)(const BmUrl& url) = nullptr;

  // Cluster: this node is the configured master; the job that deletes a
  // large field on the other nodes.
  bool (*cluster_master)() = nullptr;
  int (*enqueue_cluster_delete_large_field)(const BmUrl& url, uint64_t id) = nullptr;

  // Remote data service caches and the SQL catalogs' record caches.
  void (*invalidate_lds_query_cache)(const BmUrl& url) = nullptr;
  void (*notify_lds_object_changed)(const BmUrl& url, XmDoc* doc) = nullptr;
  void (*invalidate_doc_catalog_caches)(XmDoc* doc) = nullptr;
};

SaveHooks& GetSaveHooks();
// FT-V2: the hook's answer, else the object model.
bool FtV2On();

// Records the calling thread as the process's main thread (process start);
// OnClientSave runs only there.
void RecordDocMainThread();
bool IsDocMainThread();
