// The provider's side of a batch: the jobs of one database and object type
// read from the shared queue and sent to the managed index between one
// "BeginFTIndexUpdate" and one "EndFTIndexUpdate".
#include <cstring>
#include <memory>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "fulltext/internal/lucene_job_queue.h"
#include "fulltext/lucene_content.h"
#include "fulltext/lucene_storage.h"
#include "script/js_array.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/content_type.h"
#include "util/file_access.h"
#include "util/html_text.h"

namespace {

BmVariant TextValue(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return value;
}

// The two id arguments: an integer first, a string second, the other
// undefined.
int AppendIdArgs(VariantArray* args, const BmVariant& id) {
  BmVariant undefined;
  // The id's kind picks its slot, so later arguments keep their places: integer 42 gives (42,
  // undefined), a string id gives (undefined, id).
  const bool integer = id.kind == kKindInteger;
  if (int status = AppendVariantCopy(args, integer ? id : undefined)) return status;
  return AppendVariantCopy(args, integer ? undefined : id);
}

// Consumes args whether the call succeeds or fails. A caller frees them itself only when it gives
// up before getting here. The method's result is dropped; only the status goes back.
int Call(const char* method, VariantArray* args) {
  BmVariant result;
  const int status = CallFtIndexMethod(method, args, &result);
  ReleaseValueObject(result);
  FreeVariantArray(args);
  return status;
}

bool IsType(const BmStr& type, const char* want) {
  // The lengths must match too, so a longer type that merely starts with the wanted text is
  // refused.
  const size_t n = strlen(want);
  return type.length == n && memcmp(type.Text(), want, n) == 0;
}

}  // namespace

// Builds two parallel arrays, where names[i] belongs to contents[i], and passes them after the two
// id arguments and the group's key.
int SendLuceneUpdateEntry(const BmVariant& id, const LuceneContentGroup& group) {
  Ref<JsArray> names = Ref<JsArray>::Adopt(JsArray::New());
  Ref<JsArray> contents = Ref<JsArray>::Adopt(JsArray::New());
  bool arrays = names.get() != nullptr && contents.get() != nullptr;
  for (const auto* list : {&group.entries, &group.named}) {
    for (const LuceneContentEntry& entry : *list) {
      // Leaves the inner loop only; the second list then stops at its own first entry.
      if (!arrays) break;
      BmStr field;
      BmStr content;
      // A failure between the two appends would leave one array longer than the other, so any
      // failure here gives up both arrays rather than sending shifted pairs.
      if (field.AssignBytes(entry.field.data(), entry.field.size()) != 0 ||
          content.AssignBytes(entry.content.data(), entry.content.size()) != 0 ||
          names->AppendCopy(TextValue(field)) != 0 ||
          contents->AppendCopy(TextValue(content)) != 0) {
        arrays = false;
      }
    }
  }
  VariantArray args;
  BmVariant key;
  key.SetInteger(static_cast<int64_t>(group.key));
  BmVariant names_arg;
  BmVariant contents_arg;
  if (arrays) {
    names_arg.SetObject(names.get());
    contents_arg.SetObject(contents.get());
  } else {
    names_arg.SetNull();  // the index is told the arrays could not be made
    contents_arg.SetNull();
  }
  // The arguments are positional: integer id, string id, key, names, contents.
  int status = AppendIdArgs(&args, id);
  if (status == 0) status = AppendVariantCopy(&args, key);
  if (status == 0) status = AppendVariantCopy(&args, names_arg);
  if (status == 0) status = AppendVariantCopy(&args, contents_arg);
  if (status != 0) {
    FreeVariantArray(&args);
    return status;
  }
  return Call("FTIndexUpdateEntry", &args);
}

// Key 0 addresses the document's own entry, any other key the entry of that large field, matching
// the keys that updates are sent with.
int SendLuceneDeleteEntry(const BmVariant& id, uint64_t large_field_id) {
  VariantArray args;
  BmVariant key;
  key.SetInteger(static_cast<int64_t>(large_field_id));
  int status = AppendIdArgs(&args, id);
  if (status == 0) status = AppendVariantCopy(&args, key);
  if (status != 0) {
    FreeVariantArray(&args);
    return status;
  }
  return Call("FTIndexDeleteEntry", &args);
}

int EndLuceneIndexUpdate() {
  VariantArray args;
  return Call("EndFTIndexUpdate", &args);
}

int LuceneStorage::BeginIndexUpdate(const BmStr& object_type, bool rebuild) {
  VariantArray args;
  BmVariant flag;
  flag.SetBool(rebuild);
  // The type becomes part of a path here. SendBatch passes only types that PrepareJob has found
  // registered.
  int status = AppendVariantCopy(&args, TextValue(MakeTypeIndexPath(object_type)));
  if (status == 0) status = AppendVariantCopy(&args, flag);
  if (status != 0) {
    FreeVariantArray(&args);
    return status;
  }
  return Call("BeginFTIndexUpdate", &args);
}

// A job whose own content fails would fail every batch it is in: it is
// moved aside ("<number>.xjob.failed") and reported, and the queue goes on.
void LuceneStorage::SetJobAside(uint32_t number, int status) {
  // The failure text is fetched before the thread error is cleared, since the message below still
  // needs it.
  const BmStr text = GetFailureText(status);
  ClearThreadError();
  const BmStr path = MakeJobFilePath(queue->jobs, number);
  const BmStr aside = StrConcat(path, BmStr::FromText(".failed"));
  // A failed move must not keep the job in the queue, so its error is cleared and the removal is
  // tried regardless.
  if (MoveFileTo(path.Text(), aside.Text()) != 0) ClearThreadError();
  if (queue->jobs.RemoveJobs({number}) != 0) ClearThreadError();
  WriteHostMessage(StrConcat(StrConcatText("FTI error: ", text),
                             StrConcat(StrConcatText(" (job set aside: ", aside),
                                       BmStr::FromText(")")))
                       .Text());
}

// Handles at most one batch per call. The lock is held until that batch is sent and removed,
// because two threads collecting at once could send the same jobs twice.
int LuceneStorage::ProcessQueuedJobs() {
  if (queue == nullptr) return 0;
  std::lock_guard<std::mutex> guard(queue->batchLock);
  std::vector<uint32_t> numbers;
  if (int status = queue->jobs.CollectJobs(queue->keys, &numbers)) return status;
  if (numbers.empty()) return 0;
  // Only the first job is read here, to learn the database that the whole batch belongs to;
  // SendBatch reads it again with the others.
  Ref<JobInfo> first = Ref<JobInfo>::Adopt(new JobInfo);
  FtJob job;
  int status = ReadJobFile(queue->jobs, numbers[0], first.get());
  if (status == 0) status = ParseFtJob(*first.get(), &job);
  // Only the first job is set aside; the others stay queued and a later call collects them again.
  if (status != 0) {
    SetJobAside(numbers[0], status);
    return 0;
  }
  // The queue is shared by folder, so the owner may be a different provider from the one whose
  // thread runs this.
  LuceneStorage* owner = queue->ProviderOf(job.dbName);
  if (owner != nullptr) return owner->SendBatch(numbers);
  // No provider of this application indexes that database any longer
  // (its "FTI" was switched off): its jobs would hold the queue for good.
  WriteLogLine("", StrConcatText("FT jobs of a database without FT index dropped: ", job.dbName)
                       .Text(), 255);
  return queue->jobs.RemoveJobs(numbers);
}

// What one job sends, made before the batch opens.
struct LuceneStorage::PreparedJob {
  uint32_t number = 0;
  FtJob job;
  std::vector<std::unique_ptr<LuceneContentGroup>> groups;  // updates to send
};

// Works in two passes: each job is read and turned into texts first, and only then is the index
// opened and fed. A job that cannot be prepared is set aside alone, while a failure in sending
// returns before the removal, so the prepared jobs stay queued. With jobs 5, 6 and 7 where 6
// cannot be parsed, 6 is set aside and 5 and 7 are sent, then removed together.
int LuceneStorage::SendBatch(const std::vector<uint32_t>& numbers) {
  std::vector<std::unique_ptr<PreparedJob>> prepared;
  Ref<JobInfo> info = Ref<JobInfo>::Adopt(new JobInfo);
  for (uint32_t number : numbers) {
    auto entry = std::make_unique<PreparedJob>();
    entry->number = number;
    int status = ReadJobFile(queue->jobs, number, info.get());
    if (status == 0) status = ParseFtJob(*info.get(), &entry->job);
    if (status == 0) {
      // info is reused for the next job, so the bytes are moved into this entry, where they
      // outlive the next read.
      MoveBlockBytes(&info->data, &entry->job.data);
      status = PrepareJob(entry.get());
    }
    if (status != 0) {
      SetJobAside(number, status);
      continue;
    }
    prepared.push_back(std::move(entry));
  }
  if (prepared.empty()) return 0;
  // Status 3 leaves the prepared jobs in the queue. The check comes after preparation, so faulty
  // jobs are set aside even while no index object is loaded.
  if (!FtIndexObjectLoaded()) return 3;
  // One type opens the index for all the jobs, which holds because they were collected by the same
  // database and object type.
  if (int status = BeginIndexUpdate(prepared[0]->job.objectType, false)) return status;
  std::vector<uint32_t> sent;
  for (const auto& entry : prepared) {
    if (int status = SendJob(*entry)) return status;
    sent.push_back(entry->number);
  }
  if (int status = EndLuceneIndexUpdate()) return status;
  // Jobs leave the queue only after the update has ended successfully; until then they can be
  // collected and sent again.
  return queue->jobs.RemoveJobs(sent);
}

int LuceneStorage::SendJob(const PreparedJob& entry) {
  const FtJob& job = entry.job;
  if (job.action == kFtDeleteDoc) return SendLuceneDeleteEntry(job.objectId, 0);
  if (job.action == kFtDeleteLargeField) {
    return SendLuceneDeleteEntry(job.objectId, job.largeFieldId);
  }
  // A put job whose content gave no group sends nothing, yet counts as sent and is removed with
  // the batch.
  for (const auto& group : entry.groups) {
    if (int status = SendLuceneUpdateEntry(job.objectId, *group)) return status;
  }
  return 0;
}

int LuceneStorage::PrepareJob(PreparedJob* entry) {
  // The type names an index folder below the database's: only a registered
  // type may, whatever a job file holds.
  const BmStr& type = entry->job.objectType;
  uint64_t atom = 0;
  // A name without an atom cannot belong to a registered type, so either lookup failing refuses
  // the job, and SendBatch sets it aside.
  if (!MemberNameTable().FindAtom(type.Text(), type.length, &atom) ||
      db->FindObjectType(atom) == nullptr) {
    return RaiseError(StrConcatText("Unknown object type: ", type));
  }
  switch (entry->job.action) {
    case kFtPutDoc:
      return PreparePutDoc(entry);
    case kFtPutLargeField:
      return PreparePutLargeField(entry);
    case kFtDeleteDoc:
    case kFtDeleteLargeField:
      return 0;
    default:
      // An unknown action fails, so the job is set aside instead of being removed as done.
      return 3;
  }
}

int LuceneStorage::PreparePutDoc(PreparedJob* entry) {
  const FtJob& job = entry->job;
  BmUrl url;
  MakeObjectDocUrl(&url, job.dbName, job.objectType, job.objectId);
  // The document is parsed from the bytes carried in the job, which must stay in place while the
  // reader is in use.
  TReadBufFile reader(job.data.data, job.data.size);
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, &reader, DocOpenParams(), DocLoadOptions(), &doc)) return status;
  LuceneContentCollector collector;
  (void)collector.Collect(doc, kLuceneQueueMode);
  // The collector holds its own copies of the texts, so the document may go before the groups are
  // read.
  if (!doc->Listed) doc->Release();
  // Index 0 exists even for a document without text: Collect adds the document's own group first,
  // and queue mode drops no empty groups. Large fields are skipped in that mode, so no other group
  // is lost.
  auto own = std::make_unique<LuceneContentGroup>(*collector.Groups()[0]);
  if (!own->Empty()) entry->groups.push_back(std::move(own));
  return 0;
}

int LuceneStorage::PreparePutLargeField(PreparedJob* entry) {
  const FtJob& job = entry->job;
  if (job.field.IsEmpty()) return 3;
  const BmStr type = NormalizeContentType(job.contentType);
  BmStr content;
  if (int status = content.AssignBytes(job.data.data, job.data.size)) return status;
  if (IsType(type, "text/html")) {
    content = ConvertHtmlToPlainText(content, HtmlTextOptions());
  } else if (!IsType(type, "text/plain")) {
    // The job still succeeds, so it is removed from the queue with the batch.
    return 0;  // no text: nothing to send
  }
  auto group = std::make_unique<LuceneContentGroup>();
  // The same id is the key in SendLuceneDeleteEntry, so a later deletion of the field finds this
  // entry.
  group->key = job.largeFieldId;
  AddLuceneContent(group.get(), job.field, content.Text(), content.length);
  entry->groups.push_back(std::move(group));
  return 0;
}
