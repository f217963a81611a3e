// LuceneStorage: the hosted full-text provider of one database ("FT-V2").
// Saves and deletions only write jobs; the provider thread (lucene_task.h)
// later sends them in batches to the managed index object of class
// "qar.ft_index.FTIndex_2", one index path per object type.
//
// The jobs of an application's providers live in one queue, "queue/ft" in
// the application's data folder, shared by those providers (one JobQueue
// per folder in the process: two queues over one folder would hand out the
// same job numbers and delete each other's files). A batch holds the jobs
// of one database and object type and goes to the provider of its
// "db_name".
//
// Providers are made at the application's start-up and live until the
// process ends (LuceneStorageList never shrinks).
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/own_ft_search.h"

class JobInfo;
class XmApplication;
struct LuceneContentGroup;
struct LuceneJobQueue;

enum FtJobAction : int32_t {
  kFtPutDoc = 1,
  kFtDeleteDoc = 2,
  kFtPutLargeField = 3,
  kFtDeleteLargeField = 4,
};

// One job while it is written or sent.
struct FtJob {
  int32_t action = 0;
  BmStr dbName;
  BmStr objectType;
  BmVariant objectId;  // integer for a "0x" id, else string
  BmStr field;         // large-field element path (PutLargeField)
  uint64_t largeFieldId = 0;
  BmStr contentType;
  BmBlock data;  // PutDoc: the document's XML; PutLargeField: its bytes
};

class LuceneStorage final : public FulltextSearchProvider {
 public:
  LuceneStorage(XmDb* database, XmApplication* app);
  LuceneStorage(const LuceneStorage&) = delete;
  LuceneStorage& operator=(const LuceneStorage&) = delete;
  ~LuceneStorage() = default;

  XmDb* db;                  // the database served (lives as long)
  XmApplication* application;  // current while the thread works for it
  BmStr baseDir;             // the application's data folder
  LuceneJobQueue* queue = nullptr;  // shared, process-wide, never freed

  // Sets the base folder, marks the database for a rebuild when its index
  // folder is missing or holds "rebuild", then opens the job queue.
  [[nodiscard]] int Init();
  [[nodiscard]] int OpenJobQueue();

  // "<db>.ft2" in the base folder for a database with its own SQL storage,
  // else "ft2" in its storage folder.
  BmStr MakeFtIndexDirPath() const;
  BmStr MakeTypeIndexPath(const BmStr& object_type) const;
  BmStr MakeFtRebuildMarkerPath() const;

  // The job for url (an object document URL, else 3) into the queue.
  [[nodiscard]] int EnqueueJob(FtJob* job, const BmUrl& url);
  // One batch of the shared queue, sent by the provider of its database:
  // 0 also when the queue is empty. A job whose own content fails (an
  // unreadable file, an unknown action or object type, a document that
  // does not open) is
  // moved aside and reported ("FTI error: ") before the batch opens; a
  // failing managed call ends the batch, no job removed.
  [[nodiscard]] int ProcessQueuedJobs();
  // The batch's jobs (this provider's database) to the index.
  [[nodiscard]] int SendBatch(const std::vector<uint32_t>& numbers);

  // "BeginFTIndexUpdate" on the type's index; rebuild is true for the
  // batches of a rebuild.
  [[nodiscard]] int BeginIndexUpdate(const BmStr& object_type, bool rebuild);
  // The rebuild of the database's index (lucene_rebuild.cpp): 0, 2 when a
  // stop ended it (its progress kept), or the failure.
  [[nodiscard]] int RunRebuild();

  // --- FulltextSearchProvider.
  [[nodiscard]] int RegisterObjectType(XmForm* form) override;
  void ReservedOp() override {}
  [[nodiscard]] int PutDoc(XmDoc* doc) override;
  [[nodiscard]] int DeleteDoc(const BmUrl& url) override;
  [[nodiscard]] int PutLargeField(const BmUrl& url, const BmStr& field, uint64_t id,
                                  const char* bytes, uint64_t size,
                                  const BmStr& content_type) override;
  [[nodiscard]] int DeleteLargeField(const BmUrl& url, uint64_t id) override;
  // The translated text (lucene_query.h) on the type's index; ids are
  // integers unless the type's "id" element is a string element. After
  // the stop: "FT index is not available".
  [[nodiscard]] int Query(XmDb* database, const BmStr& object_type, const BmStr& text,
                          VariantArray* ids) override;

 private:
  struct PreparedJob;
  [[nodiscard]] int PrepareJob(PreparedJob* entry);
  [[nodiscard]] int PreparePutDoc(PreparedJob* entry);
  [[nodiscard]] int PreparePutLargeField(PreparedJob* entry);
  [[nodiscard]] int SendJob(const PreparedJob& entry);
  void SetJobAside(uint32_t number, int status);
};

// Fills job from a stored job's properties; 3 for an unknown action or a
// missing name.
[[nodiscard]] int ParseFtJob(const JobInfo& info, FtJob* job);

// The managed calls of a batch; 3 when the index object is absent.
[[nodiscard]] int SendLuceneUpdateEntry(const BmVariant& id, const LuceneContentGroup& group);
[[nodiscard]] int SendLuceneDeleteEntry(const BmVariant& id, uint64_t large_field_id);
[[nodiscard]] int EndLuceneIndexUpdate();

// --- The process-wide part (lucene_index_object.cpp).
// AppServiceHooks::create_ft_provider: the provider of db unless its SQL
// storage searches full text itself. Failures are logged; always 0.
[[nodiscard]] int CreateLuceneProvider(XmDb* db);
// The managed object's assembly, object and "Init"; the first failure.
[[nodiscard]] int LoadFtIndexAssembly();
// Calls a method of the managed index object; 3 (nothing raised) when it is
// absent. The object stays alive for the call even if a stop releases it.
[[nodiscard]] int CallFtIndexMethod(const char* method, VariantArray* args, BmVariant* result);
bool FtIndexObjectLoaded();
// Every provider of the process, in creation order.
std::vector<LuceneStorage*> LuceneStorageList();
// At application close: stops the provider thread and waits for it
// (bounded), then "Terminate" and the release of the index object.
void StopLuceneTask();
// Tests: forgets the index object, the binding and the providers (their
// databases' slots are cleared).
void ResetLuceneStateForTest();

// The class of the managed index object.
inline constexpr char kFtIndexClass[] = "qar.ft_index.FTIndex_2";
// The managed assembly that holds it.
inline constexpr char kFtIndexAssembly[] = "qar.ft_index.dll";
