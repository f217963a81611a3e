#include "app/app_service_hooks.h"
#include "documents/doc_delete.h"
#include "documents/save_hooks.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_open.h"
#include "fulltext/ft_queue.h"
#include "fulltext/ft_task.h"
#include "fulltext/fulltext_install.h"
#include "storage/catalog_update.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "storage/own_ft_search.h"

namespace {

int SearchHook(void* own_index, const BmStr& query, std::vector<uint64_t>* ids) {
  return static_cast<FtIndex*>(own_index)->Search(query, ids);
}

// The catalog's and the deletion's entries have no caller that could act
// on a failure: the document itself is stored (its next save queues it
// again), so the failure is logged and goes no further.
void LogQueueFailure(int status) {
  const BmStr line = StrConcatText("Unable to queue document for FT processing: ",
                                   GetFailureText(status));
  WriteLogLine("", line.Text(), 255);
  ClearThreadError();
}

void QueueUpdateLogged(XmDoc* doc) {
  if (int status = QueueDocFtUpdate(doc)) LogQueueFailure(status);
}

void QueueDeleteLogged(const BmUrl& url) {
  if (int status = QueueDocFtDelete(url)) LogQueueFailure(status);
}

}  // namespace

void InstallFullText() {
  AppServiceHooks& app = GetAppServiceHooks();
  app.open_ft_index = &OpenFtIndex;
  app.flush_ft_index = &FlushFtIndex;
  app.start_ft_task = &StartFtTask;
  GetOwnFtSearchHooks().search = &SearchHook;
  GetSaveHooks().ft_queue_doc_update = &QueueDocFtUpdate;
  GetDeleteHooks().queue_doc_ft_delete = &QueueDeleteLogged;
  GetCatalogUpdateHooks().queue_doc_ft_update = &QueueUpdateLogged;
  GetCatalogUpdateHooks().queue_doc_ft_delete = &QueueDeleteLogged;
}
