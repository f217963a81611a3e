/*
 * Fills the application's hook tables with the full-text functions, so that saving, deletion,
 * catalog updates and the server reach them through function pointers. InstallFullText sets the
 * entries for the database's own index and its queue, then calls InstallHostedFullText for those
 * of the provider. The adapters above them fit the functions to the hooks' signatures: some look
 * up a provider by the URL's host, others log a status that their caller has no way to receive.
 */
#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "documents/doc_delete.h"
#include "documents/save_hooks.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_open.h"
#include "fulltext/ft_queue.h"
#include "fulltext/ft_task.h"
#include "fulltext/fulltext_install.h"
#include "fulltext/lucene_storage.h"
#include "fulltext/lucene_task.h"
#include "web/server_services.h"
#include "storage/catalog_update.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db.h"

namespace {

// The hook carries the index as void*, so the pointer must have been made from an FtIndex*, as
// db->ownFtIndex is.
int SearchHook(void* own_index, const BmStr& query, std::vector<uint64_t>* ids) {
  return static_cast<FtIndex*>(own_index)->Search(query, ids);
}

// The catalog's and the deletion's entries have no caller that could act
// on a failure: the document itself is stored (its next save queues it
// again), so the failure is logged and goes no further.
void LogQueueFailure(int status) {
  // The text is fetched while the thread's error is still set; ClearThreadError comes last.
  const BmStr line = StrConcatText("Unable to queue document for FT processing: ",
                                   GetFailureText(status));
  WriteLogLine("", line.Text(), 255);
  ClearThreadError();
}

// A document that needs no entry also gives 0 and leaves no log line.
void QueueUpdateLogged(XmDoc* doc) {
  if (int status = QueueDocFtUpdate(doc)) LogQueueFailure(status);
}

void QueueDeleteLogged(const BmUrl& url) {
  if (int status = QueueDocFtDelete(url)) LogQueueFailure(status);
}

// The provider of the URL's database in the current application.
FulltextSearchProvider* ProviderOfUrl(const BmUrl& url) {
  // Null stands for three cases alike: no current application, no database of that host, or a
  // database without a provider.
  XmApplication* app = GetCurrentApplication();
  XmDb* db = app != nullptr ? app->databases.FindDb(url.host) : nullptr;
  return db != nullptr ? db->ftProvider : nullptr;
}

// The URL serves to pick the provider; a database without one gives 4.
int PutDocHook(const BmUrl& url, XmDoc* doc) {
  FulltextSearchProvider* provider = ProviderOfUrl(url);
  return provider != nullptr ? provider->PutDoc(doc) : 4;
}

int DeleteDocHook(const BmUrl& url) {
  FulltextSearchProvider* provider = ProviderOfUrl(url);
  return provider != nullptr ? provider->DeleteDoc(url) : 4;
}

// The URL is used twice: its host picks the provider, and the provider receives it whole.
int PutLargeFieldHook(const BmUrl& url, const BmStr& path, uint64_t id, const char* bytes,
                      uint64_t size, const BmStr& content_type) {
  FulltextSearchProvider* provider = ProviderOfUrl(url);
  return provider != nullptr ? provider->PutLargeField(url, path, id, bytes, size, content_type)
                             : 4;
}

int DeleteLargeFieldHook(const BmUrl& url, uint64_t id) {
  FulltextSearchProvider* provider = ProviderOfUrl(url);
  return provider != nullptr ? provider->DeleteLargeField(url, id) : 4;
}

FulltextSearchProvider* DbProvider(XmDb* db) { return db != nullptr ? db->ftProvider : nullptr; }

}  // namespace

// Saving gets QueueDocFtUpdate itself and so sees its status, while deletion and the catalog get
// the logging wrappers.
void InstallFullText() {
  AppServiceHooks& app = GetAppServiceHooks();
  app.open_ft_index = &OpenFtIndex;
  app.flush_ft_index = &FlushFtIndex;
  app.start_ft_task = &StartFtTask;
  GetOwnFtSearchHooks().search = &SearchHook;
  GetSaveHooks().ft_queue_doc_update = &QueueDocFtUpdate;
  GetSaveHooks().ft_queue_doc_recheck = &RecheckFtQueueDoc;
  GetDeleteHooks().queue_doc_ft_delete = &QueueDeleteLogged;
  GetCatalogUpdateHooks().queue_doc_ft_update = &QueueUpdateLogged;
  GetCatalogUpdateHooks().queue_doc_ft_delete = &QueueDeleteLogged;
  InstallHostedFullText();
}

// Sets no entry that InstallFullText sets itself, so it can also be called alone, which leaves the
// own index's hooks untouched.
void InstallHostedFullText() {
  AppServiceHooks& app = GetAppServiceHooks();
  app.create_ft_provider = &CreateLuceneProvider;
  app.stop_lucene_task = &StopLuceneTask;
  GetOwnFtSearchHooks().provider = &DbProvider;
  GetSaveHooks().ft_put_doc = &PutDocHook;
  GetSaveHooks().ft_put_large_field = &PutLargeFieldHook;
  GetSaveHooks().ft_delete_large_field = &DeleteLargeFieldHook;
  GetDeleteHooks().ft_delete_doc = &DeleteDocHook;
  GetServerServiceHooks().uses_hosted_full_text = &UsesHostedFullText;
  GetServerServiceHooks().start_lucene_task = &StartLuceneTask;
}
