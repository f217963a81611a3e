// The provider's side of a batch: the jobs of one database and object type
// read from the shared queue and sent to the managed index between one
// "BeginFTIndexUpdate" and one "EndFTIndexUpdate".
#include <cstring>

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
#include "util/content_type.h"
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
  const bool integer = id.kind == kKindInteger;
  if (int status = AppendVariantCopy(args, integer ? id : undefined)) return status;
  return AppendVariantCopy(args, integer ? undefined : id);
}

int Call(const char* method, VariantArray* args) {
  BmVariant result;
  const int status = CallFtIndexMethod(method, args, &result);
  ReleaseValueObject(result);
  FreeVariantArray(args);
  return status;
}

bool IsType(const BmStr& type, const char* want) {
  const size_t n = strlen(want);
  return type.length == n && memcmp(type.Text(), want, n) == 0;
}

}  // namespace

int SendLuceneUpdateEntry(const BmVariant& id, const LuceneContentGroup& group) {
  Ref<JsArray> names = Ref<JsArray>::Adopt(JsArray::New());
  Ref<JsArray> contents = Ref<JsArray>::Adopt(JsArray::New());
  bool arrays = names.get() != nullptr && contents.get() != nullptr;
  for (const auto* list : {&group.entries, &group.named}) {
    for (const LuceneContentEntry& entry : *list) {
      if (!arrays) break;
      BmStr field;
      BmStr content;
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
  int status = AppendVariantCopy(&args, TextValue(MakeTypeIndexPath(object_type)));
  if (status == 0) status = AppendVariantCopy(&args, flag);
  if (status != 0) {
    FreeVariantArray(&args);
    return status;
  }
  return Call("BeginFTIndexUpdate", &args);
}

int LuceneStorage::ProcessQueuedJobs() {
  if (queue == nullptr) return 0;
  std::lock_guard<std::mutex> guard(queue->batchLock);
  std::vector<uint32_t> numbers;
  if (int status = queue->jobs.CollectJobs(queue->keys, &numbers)) return status;
  if (numbers.empty()) return 0;
  Ref<JobInfo> first = Ref<JobInfo>::Adopt(new JobInfo);
  if (int status = ReadJobFile(queue->jobs, numbers[0], first.get())) return status;
  FtJob job;
  if (int status = ParseFtJob(*first.get(), &job)) return status;
  LuceneStorage* owner = queue->ProviderOf(job.dbName);
  if (owner != nullptr) return owner->SendBatch(numbers);
  // No provider of this application indexes that database any longer
  // (its "FTI" was switched off): its jobs would hold the queue for good.
  WriteLogLine("", StrConcatText("FT jobs of a database without FT index dropped: ", job.dbName)
                       .Text(), 255);
  return queue->jobs.RemoveJobs(numbers);
}

int LuceneStorage::SendBatch(const std::vector<uint32_t>& numbers) {
  Ref<JobInfo> info = Ref<JobInfo>::Adopt(new JobInfo);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (int status = ReadJobFile(queue->jobs, numbers[i], info.get())) return status;
    FtJob job;
    if (int status = ParseFtJob(*info.get(), &job)) return status;
    MoveBlockBytes(&info->data, &job.data);
    if (!FtIndexObjectLoaded()) return 3;
    if (i == 0) {
      if (int status = BeginIndexUpdate(job.objectType, false)) return status;
    }
    if (int status = SendJob(job)) return status;
  }
  if (int status = EndLuceneIndexUpdate()) return status;
  return queue->jobs.RemoveJobs(numbers);
}

int LuceneStorage::SendJob(const FtJob& job) {
  switch (job.action) {
    case kFtPutDoc:
      return IndexPutDocJob(job);
    case kFtDeleteDoc:
      return SendLuceneDeleteEntry(job.objectId, 0);
    case kFtPutLargeField:
      return IndexPutLargeFieldJob(job);
    case kFtDeleteLargeField:
      return SendLuceneDeleteEntry(job.objectId, job.largeFieldId);
    default:
      return 3;
  }
}

int LuceneStorage::IndexPutDocJob(const FtJob& job) {
  BmUrl url;
  MakeObjectDocUrl(&url, job.dbName, job.objectType, job.objectId);
  TReadBufFile reader(job.data.data, job.data.size);
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, &reader, DocOpenParams(), DocLoadOptions(), &doc)) return status;
  LuceneContentCollector collector;
  (void)collector.Collect(doc, kLuceneQueueMode);
  doc->Release();
  const LuceneContentGroup& own = *collector.Groups()[0];
  return own.Empty() ? 0 : SendLuceneUpdateEntry(job.objectId, own);
}

int LuceneStorage::IndexPutLargeFieldJob(const FtJob& job) {
  if (job.field.IsEmpty()) return 3;
  const BmStr type = NormalizeContentType(job.contentType);
  BmStr content;
  if (IsType(type, "text/plain")) {
    if (int status = content.AssignBytes(reinterpret_cast<const char*>(job.data.data),
                                         job.data.size)) {
      return status;
    }
  } else if (IsType(type, "text/html")) {
    BmStr html;
    if (int status = html.AssignBytes(reinterpret_cast<const char*>(job.data.data),
                                      job.data.size)) {
      return status;
    }
    content = ConvertHtmlToPlainText(html, HtmlTextOptions());
  } else {
    return 0;
  }
  LuceneContentGroup group;
  group.key = job.largeFieldId;
  AddLuceneContent(&group, job.field, content.Text(), content.length);
  return SendLuceneUpdateEntry(job.objectId, group);
}
