/*
 * Turns saves and deletions into queued jobs and reads stored jobs back. The provider methods fill
 * an FtJob and hand it to EnqueueJob, which takes the names and id from the URL and queues them as
 * properties of a JobInfo; ParseFtJob does the reverse. Init must come before the first job,
 * because it sets the base folder and obtains the queue. Queues sit in a process-wide map under a
 * lock, one per canonical folder path, each with its own locked list of providers.
 */
#include "fulltext/lucene_storage.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "fulltext/internal/lucene_job_queue.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "app/xm_application.h"
#include "util/content_type.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/xml_writer.h"

namespace {

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

bool SameBytes(const BmStr& a, const char* b) {
  const size_t n = strlen(b);
  return a.length == n && memcmp(a.Text(), b, n) == 0;
}

bool SameBytes(const BmStr& a, const BmStr& b) {
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

// These names are stored in queued jobs and matched again by ParseFtJob, so changing one makes
// jobs already queued unreadable. Null for an unknown action.
const char* ActionName(int32_t action) {
  switch (action) {
    case kFtPutDoc:
      return "PutDoc";
    case kFtDeleteDoc:
      return "DeleteDoc";
    case kFtPutLargeField:
      return "PutLargeField";
    case kFtDeleteLargeField:
      return "DeleteLargeField";
    default:
      return nullptr;
  }
}

void SetMember(JobInfo* info, const char* name, const BmVariant& value) {
  (void)info->SetProperty(Atom(name), value);  // plain objects answer 0
}

void SetText(JobInfo* info, const char* name, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  SetMember(info, name, value);
}

const BmVariant* Member(const JobInfo& info, const char* name) {
  const JsMember* member = info.FindMember(Atom(name));
  return member != nullptr ? &member->value : nullptr;
}

// Leaves out untouched when the member is missing or is not a string.
bool TextMember(const JobInfo& info, const char* name, BmStr* out) {
  const BmVariant* value = Member(info, name);
  if (value == nullptr || value->kind != kKindString) return false;
  *out = value->text;
  return true;
}

std::mutex& QueuesLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::unique_ptr<LuceneJobQueue>>& Queues() {
  // Allocated once and not destroyed at exit, so a thread still running then does not meet a dead
  // map.
  static auto* queues = new std::map<std::string, std::unique_ptr<LuceneJobQueue>>;
  return *queues;
}

}  // namespace

// Swaps buffers instead of copying bytes; the source keeps the target's old buffer, marked empty.
void MoveBlockBytes(BmBlock* from, BmBlock* to) {
  std::swap(from->data, to->data);
  std::swap(from->size, to->size);
  std::swap(from->capacity, to->capacity);
  from->size = 0;
}

void LuceneJobQueue::AddProvider(LuceneStorage* provider) {
  std::lock_guard<std::mutex> guard(providersLock);
  providers.push_back(provider);
}

// The first provider whose database name matches byte for byte, or null. The list does not own its
// providers.
LuceneStorage* LuceneJobQueue::ProviderOf(const BmStr& db_name) {
  std::lock_guard<std::mutex> guard(providersLock);
  for (LuceneStorage* provider : providers) {
    if (SameBytes(provider->db->name, db_name)) return provider;
  }
  return nullptr;
}

int ObtainLuceneJobQueue(const BmStr& dir, LuceneJobQueue** out) {
  // The folder is made first because realpath fails on a path that does not exist.
  if (int status = MakeDirectoryChain(dir)) return status;
  // One canonical name per folder, whatever spelling reached it.
  char resolved[PATH_MAX];
  if (realpath(dir.Text(), resolved) == nullptr) {
    return RaiseError(StrConcatText("Unable to open FT job queue: ", dir));
  }
  // Held through Open, so two callers cannot open the same folder at the same time.
  std::lock_guard<std::mutex> guard(QueuesLock());
  // The lookup itself inserts an empty slot, which a failed Open erases again below.
  auto& slot = Queues()[resolved];
  if (slot == nullptr) {
    auto queue = std::make_unique<LuceneJobQueue>();
    // A batch is made of jobs that agree in both of these. They are registered, and the directory
    // set, before Open.
    queue->keys = {Atom("db_name"), Atom("object_type_id")};
    for (uint64_t key : queue->keys) queue->jobs.AddKeyProperty(key);
    queue->jobs.directory = BmStr::FromText(resolved);
    if (int status = queue->jobs.Open()) {
      Queues().erase(resolved);
      return status;
    }
    slot = std::move(queue);
  }
  *out = slot.get();
  return 0;
}

// Providers keep plain pointers to these queues, so none may touch its queue afterwards until it
// has opened one again.
void ForgetLuceneJobQueues() {
  std::lock_guard<std::mutex> guard(QueuesLock());
  Queues().clear();
}

LuceneStorage::LuceneStorage(XmDb* database, XmApplication* app) : db(database), application(app) {}

int LuceneStorage::Init() {
  // Set first, because the queue path, and in some cases the index path, is built from it. Without
  // an application it is empty.
  baseDir = application != nullptr ? application->dataDir : BmStr();
  const BmStr index_dir = MakeFtIndexDirPath();
  if (!IsDirectoryPath(index_dir.Text()) || PathExists(MakeFtRebuildMarkerPath().Text())) {
    db->ftRebuild = 1;
  }
  return OpenJobQueue();
}

int LuceneStorage::OpenJobQueue() {
  LuceneJobQueue* shared = nullptr;
  if (int status = ObtainLuceneJobQueue(JoinPathToBase(baseDir, BmStr::FromText("queue/ft")),
                                        &shared)) {
    return status;
  }
  queue = shared;
  // Each call appends this provider to the list, so one call per provider is enough.
  queue->AddProvider(this);
  return 0;
}

BmStr LuceneStorage::MakeFtIndexDirPath() const {
  if (db->ownStorage != nullptr) {
    return JoinPath(baseDir, StrConcat(db->name, BmStr::FromText(".ft2")));
  }
  // Without a spec or a registry the storage folder is the database name under the base folder, so
  // "shop" gives shop/ft2 there.
  const BmStr storage =
      db->spec != nullptr && db->registry != nullptr ? db->spec->GetStorageDirectory(*db->registry)
                                                     : JoinPath(baseDir, db->name);
  return JoinPath(storage, BmStr::FromText("ft2"));
}

BmStr LuceneStorage::MakeTypeIndexPath(const BmStr& object_type) const {
  return JoinPathWithSeparator(MakeFtIndexDirPath(), object_type);
}

BmStr LuceneStorage::MakeFtRebuildMarkerPath() const {
  return JoinPath(MakeFtIndexDirPath(), BmStr::FromText("rebuild"));
}

int LuceneStorage::EnqueueJob(FtJob* job, const BmUrl& url) {
  job->dbName = url.host;
  // A URL that does not name an object document fails here, before anything is queued.
  if (int status = ParseObjectDocPath(url.path, &job->objectType, &job->objectId)) return status;
  Ref<JobInfo> info = Ref<JobInfo>::Adopt(new JobInfo);
  SetText(info.get(), "action", BmStr::FromText(ActionName(job->action)));
  SetText(info.get(), "db_name", job->dbName);
  SetText(info.get(), "object_type_id", job->objectType);
  SetMember(info.get(), "object_id", job->objectId);
  // 0 stands for no large field. The property is then left out, and ParseFtJob reads its absence
  // as 0.
  if (job->largeFieldId != 0) {
    BmVariant id;
    id.SetInteger(static_cast<int64_t>(job->largeFieldId));
    SetMember(info.get(), "large_field_id", id);
  }
  if (!job->field.IsEmpty()) SetText(info.get(), "field", job->field);
  if (!job->contentType.IsEmpty()) SetText(info.get(), "content_type", job->contentType);
  // The bytes change owner here, so job holds no data after the call.
  MoveBlockBytes(&job->data, &info->data);
  return queue->jobs.Enqueue(*info.get());
}

int LuceneStorage::RegisterObjectType(XmForm* /*form*/) { return 0; }

// The XML is written during the save, so the job carries the document as it was then, whatever
// happens to doc later.
int LuceneStorage::PutDoc(XmDoc* doc) {
  FtJob job;
  job.action = kFtPutDoc;
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  auto* tabs = GetSaveHooks().xml_export_tabs;
  // The hook may be unset; the XML is then not indented.
  options.Indent = tabs != nullptr && tabs();
  if (int status = doc->WriteXml(&job.data, options)) return status;
  return EnqueueJob(&job, doc->Url);
}

int LuceneStorage::DeleteDoc(const BmUrl& url) {
  FtJob job;
  job.action = kFtDeleteDoc;
  return EnqueueJob(&job, url);
}

int LuceneStorage::PutLargeField(const BmUrl& url, const BmStr& field, uint64_t id,
                                 const char* bytes, uint64_t size, const BmStr& content_type) {
  const BmStr type = NormalizeContentType(content_type);
  // Other types are accepted but not queued: "image/png" gives 0 and no job. The test uses the
  // normalized type, while the job keeps the text as given.
  if (!SameBytes(type, "text/plain") && !SameBytes(type, "text/html")) return 0;
  FtJob job;
  job.action = kFtPutLargeField;
  job.field = field;
  job.largeFieldId = id;
  job.contentType = content_type;
  uint64_t written = 0;
  // An empty value still makes a job, one without data.
  if (size != 0) {
    if (int status = job.data.Write(bytes, size, &written)) return status;
  }
  return EnqueueJob(&job, url);
}

int LuceneStorage::DeleteLargeField(const BmUrl& url, uint64_t id) {
  FtJob job;
  job.action = kFtDeleteLargeField;
  job.largeFieldId = id;
  return EnqueueJob(&job, url);
}

// Reads back the properties EnqueueJob wrote; the data block is not touched. On failure job may be
// partly filled.
int ParseFtJob(const JobInfo& info, FtJob* job) {
  BmStr action;
  if (!TextMember(info, "action", &action)) return 3;
  job->action = 0;
  // The actions are numbered without gaps, so ActionName has a name for each step. An action added
  // after the last one needs a new bound here.
  for (int32_t kind = kFtPutDoc; kind <= kFtDeleteLargeField; ++kind) {
    if (SameBytes(action, ActionName(kind))) job->action = kind;
  }
  if (job->action == 0) return 3;
  if (!TextMember(info, "db_name", &job->dbName) ||
      !TextMember(info, "object_type_id", &job->objectType)) {
    return 3;
  }
  const BmVariant* id = Member(info, "object_id");
  if (id == nullptr || (id->kind != kKindInteger && id->kind != kKindString)) return 3;
  job->objectId = *id;
  job->largeFieldId = 0;
  if (const BmVariant* large = Member(info, "large_field_id")) {
    int64_t value = 0;
    if (large->GetInt64(&value) != 0) return 3;
    // Reverses the cast in EnqueueJob: an id above the signed range is stored as a negative number
    // and comes back unchanged.
    job->largeFieldId = static_cast<uint64_t>(value);
  }
  // Both texts are optional, and TextMember would otherwise leave the values of an earlier job in
  // place.
  job->field = BmStr();
  job->contentType = BmStr();
  (void)TextMember(info, "field", &job->field);
  (void)TextMember(info, "content_type", &job->contentType);
  return 0;
}
