#include "cluster/db_copier.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/caller_access.h"
#include "app/caller_context.h"
#include "app/current_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "cluster_api_common.h"
#include "documents/doc_load_options.h"
#include "documents/large_field_binding.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "host/bm_thread.h"
#include "scriptlib/js_task_progress.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/storage_listing.h"
#include "storage/store_lock.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/file_access.h"
#include "xquery/xq_entry.h"

namespace {

using cluster_internal::FullErrorText;

// A catalog's record count sizes the id list up front; past this the list
// grows as it is filled.
constexpr uint64_t kMaxReservedIds = uint64_t{1} << 24;

// The text of a copy point: "0x" and hexadecimal digits for an integer id,
// the id's text otherwise.
BmStr CopyPointText(const BmVariant& id) {
  if (id.kind != kKindInteger) return id.ToStr();
  char text[24];
  snprintf(text, sizeof text, "0x%" PRIx64, static_cast<uint64_t>(id.integer));
  return BmStr::FromText(text);
}

// One run of the migration over the copier's source and destination.
class CopyPass {
 public:
  explicit CopyPass(DbCopier* copier)
      : copier_(copier), db_(copier->sourceDb), to_(copier->destination.provider) {}
  ~CopyPass() { EndProgress(&progress_); }
  [[nodiscard]] int Migrate(bool resumed);

 private:
  static void EndProgress(JsTaskProgress** progress) {
    if (*progress == nullptr) return;
    (*progress)->Terminate();
    (*progress)->Release();
    *progress = nullptr;
  }
  void Log(const char* text) const { copier_->Log(BmStr::FromText(text)); }
  void Activity(const char* text, uint64_t count);
  void Current(uint64_t index, const BmStr& name);
  int BuildSchema();
  int CopyStaticData();
  int CopyObjects();
  int CopyType(const ObjectTypeEntry& type);
  int LoadIds(const ObjectTypeEntry& type, std::vector<BmVariant>* ids);
  // 1 when the document cannot be opened (logged, skipped).
  int CopyObject(const BmUrl& url);

  DbCopier* copier_;
  XmDb* db_;
  XmStorageProvider* to_;
  JsTaskProgress* progress_ = nullptr;
};

void CopyPass::Activity(const char* text, uint64_t count) {
  if (progress_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(progress_->lock);
  progress_->activityName = BmStr::FromText(text);
  progress_->itemCount = count;
  progress_->itemCountSet = true;
}

void CopyPass::Current(uint64_t index, const BmStr& name) {
  if (progress_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(progress_->lock);
  progress_->currentItemIndex = index;
  progress_->currentIndexSet = true;
  if (!name.IsEmpty()) progress_->currentItemName = name;
}

int CopyPass::Migrate(bool resumed) {
  Log(resumed ? "Data migration resumed" : "Data migration started");
  progress_ = JsTaskProgress::New(true);
  if (int status = BuildSchema()) return status;
  if (progress_ != nullptr) progress_->Clear();
  if (int status = CopyStaticData()) return status;
  if (int status = CopyObjects()) return status;
  Log("Data migration finished");
  return 0;
}

int CopyPass::BuildSchema() {
  Activity("Building database schema...", db_->objectTypes.count);
  for (uint64_t i = 0; i < db_->objectTypes.count; ++i) {
    const ObjectTypeEntry& type = *db_->objectTypes.data[i];
    Current(i, MemberNameTable().GetName(type.name));
    if (int status = to_->PrepareCatalogStorage(type.form)) return status;
  }
  return 0;
}

int CopyPass::CopyStaticData() {
  // Only a database kept in its storage folder can be listed file by file.
  if (db_->ownStorage != nullptr) return RaiseError("Not supported yet");
  Activity("Copying static data...", 0);
  OwnedStrArray paths;
  TArray<BmBlock*> data;
  int status = ListDbStorageFiles(db_, &paths, &data);
  for (uint64_t i = 0; status == 0 && i < paths.count && i < data.count; ++i) {
    BmUrl url;
    url.scheme = BmStr::FromText("x-local");
    url.host = db_->name;
    url.path = paths.At(i);
    status = to_->PutUrl(url, *data[i]);
    delete data[i];
    data[i] = nullptr;
  }
  for (BmBlock* block : data) delete block;
  data.Free();
  return status;
}

int CopyPass::CopyObjects() {
  Activity("Copying objects...", db_->objectTypes.count);
  for (uint64_t i = 0; i < db_->objectTypes.count; ++i) {
    const ObjectTypeEntry& type = *db_->objectTypes.data[i];
    Current(i, MemberNameTable().GetName(type.name));
    if (int status = CopyType(type)) return status;
  }
  return 0;
}

int CopyPass::LoadIds(const ObjectTypeEntry& type, std::vector<BmVariant>* ids) {
  JsTaskProgress* loading = JsTaskProgress::New(true);
  if (loading != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(loading->lock);
    loading->activityName = BmStr::FromText("Loading object list...");
  }
  std::string query = "for $elem in ";
  if (type.catalog != nullptr) query += MemberNameTable().GetName(type.catalog->name).Text();
  query += " order by $elem/id return $elem/Fields( \"id\" )";
  BmObject* result = nullptr;
  int status = ExecXQueryForObject(BmStr::FromText(query.c_str()), XqQueryOptions(), &result);
  // The list is the one thing that grows with the count: sized once when
  // the result knows its size, rather than doubled past it.
  uint64_t expected = 0;
  if (status == 0) {
    if (result->GetSize(&expected) == 0) {
      ids->reserve(static_cast<size_t>(std::min<uint64_t>(expected, kMaxReservedIds)));
    } else {
      ClearThreadError();  // a sequence of unknown size
    }
  }
  uint64_t position = 0;
  while (status == 0) {
    BmVariant item;
    uint64_t next = 0;
    if (result->GetNext(position, &item, &next) != 0) {
      ClearThreadError();  // the end of the sequence
      break;
    }
    BmObject* object = item.IsObject() ? item.object : nullptr;
    BmVariant id;
    if (IsStopRequested()) {
      status = kStatusCancelled;
    } else if (object == nullptr) {
      status = kStatusNotSupported;
    } else if (cluster_internal::ChildValue(object, "id", &id)) {
      ids->push_back(id);
    }
    if (object != nullptr) object->Release();
    if (loading != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(loading->lock);
      loading->currentItemIndex = ids->size();
      loading->currentIndexSet = true;
    }
    position = next;
  }
  if (result != nullptr) result->Release();
  EndProgress(&loading);
  return status;
}

int CopyPass::CopyObject(const BmUrl& url) {
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
    copier_->Log(FullErrorText(status));
    ClearThreadError();
    return 1;
  }
  // A copy names only the document's own large fields, as every save does.
  XmStorageProvider* from = GetDocStorageProvider(url);
  const int owns = from != nullptr ? CheckDocOwnsLargeFields(doc, from, true, nullptr) : 0;
  if (owns != 0) {
    copier_->Log(owns == 4 ? StrConcatText("Large field of another document named by ", url.ToText())
                           : FullErrorText(owns));
    ClearThreadError();
    doc->Release();
    return 1;
  }
  int status = to_->PutDoc(doc);
  // A large value that cannot be fetched is left out.
  if (status == 0 && doc->TopElem() != nullptr) {
    status = doc->FlushLargeFields(to_, doc->TopElem(), true);
  }
  doc->Release();
  return status;
}

// Where a resumed copy of ids starts: after the recorded id itself, found
// by its exact value, so that the skipped objects are those copied before
// whatever order the list query chose (string ids are sorted without case,
// which byte order does not follow). When the recorded object has gone
// since, after the leading ids that sort before it as the query sorts.
uint64_t CopierResumeStart(const std::vector<BmVariant>& ids, const BmVariant& resume_id) {
  for (uint64_t i = 0; i < ids.size(); ++i) {
    if (BmVariant::Compare(ids[i], resume_id, false) == 0) return i + 1;
  }
  uint64_t start = 0;
  while (start < ids.size() && BmVariant::Compare(ids[start], resume_id, true) < 0) ++start;
  return start;
}

int CopyPass::CopyType(const ObjectTypeEntry& type) {
  const BmStr type_name = MemberNameTable().GetName(type.name);
  bool resume = false;
  BmVariant resume_id;
  if (const NameValuePair* point = copier_->copyPoints.Find(type_name.Text())) {
    if (point->value.IsEmpty()) return 0;  // complete
    int64_t number = 0;
    if (ObjectTypeHasStringIds(type)) {
      resume_id.SetString(point->value);
      resume = true;
    } else if (copier_->copyPoints.GetInt(type_name.Text(), &number) == 0) {
      resume_id.SetInteger(number);
      resume = true;
    }
    ClearThreadError();
  }
  std::vector<BmVariant> ids;
  if (int status = LoadIds(type, &ids)) return status;
  const uint64_t start = resume ? CopierResumeStart(ids, resume_id) : 0;
  Activity("", ids.size());
  for (uint64_t i = 0; i < ids.size(); ++i) {
    if (IsStopRequested()) return kStatusCancelled;
    BmUrl url;
    MakeObjectDocUrl(&url, db_->name, type_name, ids[i]);
    copier_->Log(url.path);
    if (i < start) {
      Log("skipped");
      continue;
    }
    Current(i, BmStr());
    int status = CopyObject(url);
    if (status == 1) continue;  // not opened: the copy point stays
    if (status == 0) status = copier_->RecordCopyPoint(type_name, CopyPointText(ids[i]));
    if (status != 0) {
      copier_->Log(StrConcatText("Copying failed: ", FullErrorText(status)));
      return status;
    }
  }
  return copier_->RecordCopyPoint(type_name, BmStr());
}

}  // namespace

void DbCopier::Log(const BmStr& text) const { WriteLogLine(logName.Text(), text.Text(), 255); }

int DbCopier::RecordCopyPoint(const BmStr& type_name, const BmStr& value) {
  NameValuePair* point = copyPoints.Obtain(type_name.Text());
  if (point == nullptr) return 5;
  point->value = value;
  if (copyPointFilePath.IsEmpty()) return 0;
  BmStr text;
  if (int status = copyPoints.FormatHeaders(&text)) return status;
  return ReplaceFileWithString(copyPointFilePath, text);
}

int DbCopier::Run() {
  if (sourceDb == nullptr) return RaiseError("Source database has not been set");
  if (int status = CheckCopierCaller()) return status;
  // The migration is the main application's own work, whoever started it:
  // the predicates answer for that application (its "RESTRICTED-SYS-ACCESS"
  // keeps the copy points to its folders), not for a request's login or
  // zone, and the starter's caller comes back after the run.
  const ScopedCaller caller(ApplicationCaller(MainApplication()));
  if (!copyPointFilePath.IsEmpty()) {
    if (int status = CheckCallerMayReachPath(copyPointFilePath)) return status;
  }
  if (destination.provider == nullptr) {
    return RaiseError("Destination storage has not been set");
  }
  // The copy points are the state of one migration: a second process on
  // the same file would resume from them and overwrite them under the
  // first. The file itself is replaced at every point, so its lock is a
  // file beside it that stays.
  StoreLock points_lock;
  if (!copyPointFilePath.IsEmpty()) {
    const BmStr lock_path = StrConcatText(copyPointFilePath.Text(), BmStr::FromText(".lock"));
    if (int status = points_lock.Acquire(lock_path, true)) return status;
  }
  copyPoints.Clear();
  const bool kept = !copyPointFilePath.IsEmpty() && PathExists(copyPointFilePath.Text());
  bool resumed = false;
  if (kept) {
    resumed = copyPoints.LoadFile(copyPointFilePath.Text(), true, false) == 0;
    if (!resumed) {
      copyPoints.Clear();  // unreadable: the migration starts over
      ClearThreadError();
    }
  }
  CopyPass pass(this);
  if (int status = pass.Migrate(resumed)) return status;
  if (copyPointFilePath.IsEmpty() || !PathExists(copyPointFilePath.Text())) return 0;
  return RemoveFile(copyPointFilePath.Text());
}
