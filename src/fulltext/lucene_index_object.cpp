// The process-wide part of the hosted provider: the managed index object
// shared by all providers, their list, their creation and the stop.
//
// The object is swapped under one lock and every caller takes its own
// reference for the call, so a stop that releases the process's reference
// never frees an object another thread is inside of. After the stop the
// object is gone for the rest of the process: batches answer 3 and queries
// an error.
#include <mutex>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "app/current_application.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "fulltext/internal/lucene_job_queue.h"
#include "fulltext/lucene_storage.h"
#include "fulltext/lucene_task.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "base/js_source_pos.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "sql/sql_storage.h"
#include "storage/xm_db.h"

namespace {

std::mutex& ObjectLock() {
  static std::mutex lock;
  return lock;
}
BmObject* index_object = nullptr;  // under ObjectLock
bool binding_done = false;         // under ObjectLock

std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}
std::vector<LuceneStorage*>& Providers() {
  static auto* list = new std::vector<LuceneStorage*>;
  return *list;
}

// A SQL storage that keeps full-text catalogs of its own needs no provider.
bool SearchesFullTextItself(XmDb* db) {
  if (db->ownStorage == nullptr) return false;
  if (dynamic_cast<XmSqlStorageProvider*>(db->ownStorage) != nullptr) return true;
  auto* sql = dynamic_cast<SqlStorage*>(db->ownStorage);
  return sql != nullptr && sql->sqlFullText;
}

BmObject* AcquireIndexObject() {
  std::lock_guard<std::mutex> guard(ObjectLock());
  if (index_object != nullptr) index_object->AddRef();
  return index_object;
}

int CallObject(BmObject* object, const char* method, VariantArray* args, BmVariant* result) {
  return object->CallMethod(MemberNameTable().InternText(method), args, nullptr, JsSourcePos{},
                            result);
}

// A class registered natively answers first (tests, benchmarks); else,
// with the runtime running, the class of the index assembly.
int CreateFtIndexObject(BmObject** out) {
  *out = nullptr;
  DotNetCoreHost* host = GetDotNetCoreHost();
  if (HasDotNetClass(kFtIndexClass) || host == nullptr || GetDotNetCoreAssembly() == nullptr) {
    return DotNetCoreAssembly::CreateObject(kFtIndexClass, out);
  }
  DotNetLoadedAssembly* assembly = nullptr;
  if (int status = host->GetAssembly(kFtIndexAssembly, &assembly)) return status;
  DotNetCoreObject* object = nullptr;
  int status = assembly->CreateObject(kFtIndexClass, &object);
  assembly->Release();  // the object keeps its assembly
  *out = object;
  return status;
}

}  // namespace

int LoadFtIndexAssembly() {
  BmObject* object = nullptr;
  if (int status = CreateFtIndexObject(&object)) return status;
  VariantArray args;
  BmVariant dir;
  dir.SetString(GetAppDirectoryPath());
  BmVariant empty;
  empty.SetString(BmStr());
  int status = AppendVariantCopy(&args, dir);
  if (status == 0) status = AppendVariantCopy(&args, empty);
  BmVariant result;
  if (status == 0) status = CallObject(object, "Init", &args, &result);
  ReleaseValueObject(result);
  FreeVariantArray(&args);
  if (status != 0) {
    object->Release();
    return status;
  }
  std::lock_guard<std::mutex> guard(ObjectLock());
  if (index_object != nullptr) index_object->Release();
  index_object = object;
  return 0;
}

int CallFtIndexMethod(const char* method, VariantArray* args, BmVariant* result) {
  BmObject* object = AcquireIndexObject();
  if (object == nullptr) return 3;
  const int status = CallObject(object, method, args, result);
  object->Release();
  return status;
}

bool FtIndexObjectLoaded() {
  std::lock_guard<std::mutex> guard(ObjectLock());
  return index_object != nullptr;
}

std::vector<LuceneStorage*> LuceneStorageList() {
  std::lock_guard<std::mutex> guard(ListLock());
  return Providers();
}

int CreateLuceneProvider(XmDb* db) {
  if (db == nullptr || db->ftProvider != nullptr || SearchesFullTextItself(db)) return 0;
  {
    std::unique_lock<std::mutex> guard(ObjectLock());
    if (!binding_done) {
      guard.unlock();
      if (int status = LoadFtIndexAssembly()) {
        const BmStr line =
            StrConcatText("Error initializing FT ftProvider.\n", GetFailureText(status));
        WriteLogLine("", line.Text(), 255);
        ClearThreadError();
        return 0;  // the database works without full text; the next one tries again
      }
      guard.lock();
      binding_done = true;
    }
  }
  auto* provider = new LuceneStorage(db, GetCurrentApplication());
  if (int status = provider->Init()) {
    const BmStr line = StrConcatText("Error initializing FT ftProvider.\n", GetFailureText(status));
    WriteLogLine("", line.Text(), 255);
    ClearThreadError();
    delete provider;
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(ListLock());
    Providers().push_back(provider);
  }
  db->ftProvider = provider;
  return 0;
}

void StopLuceneTask() {
  StopLuceneThread();
  BmObject* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(ObjectLock());
    object = index_object;
    index_object = nullptr;
  }
  if (object == nullptr) return;
  VariantArray args;
  BmVariant result;
  if (int status = CallObject(object, "Terminate", &args, &result)) {
    WriteHostMessage(StrConcatText("FT index Terminate failed: ", GetFailureText(status)).Text());
    ClearThreadError();
  }
  ReleaseValueObject(result);
  object->Release();
}

void ResetLuceneStateForTest() {
  StopLuceneTask();
  std::lock_guard<std::mutex> guard(ListLock());
  for (LuceneStorage* provider : Providers()) {
    provider->db->ftProvider = nullptr;
    provider->db->ftRebuild = 0;
    delete provider;
  }
  Providers().clear();
  {
    std::lock_guard<std::mutex> object_guard(ObjectLock());
    binding_done = false;
  }
  ForgetLuceneJobQueues();
}
