// The start-up rebuild of an application run as a module ("APPLICATION-MODULE"):
// the records of each object type's catalog, by ascending id, are opened
// and indexed again. The walk logs to "ft"; the marker file holds the path
// of the document being indexed, so that a stopped rebuild resumes there.
#include <cstring>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_task.h"
#include "host/bm_thread.h"
#include "storage/object_doc_url.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "xquery/xq_entry.h"

namespace {

void LogFt(const BmStr& text) { WriteLogLine("ft", text.Text(), 255); }

bool SameText(const BmStr& a, const BmStr& b) {
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

// Types that share another's ids or documents are indexed through it.
bool IsRebuiltType(const ObjectTypeEntry* entry) {
  const XmForm* form = entry->form;
  return form != nullptr && entry->catalog != nullptr && !form->ownIdSpace &&
         !form->hasPrimaryObject && !form->matchObject;
}

// One record: its document opened and indexed, a failure to open it
// logged and passed over. 0 to go on, or the failure that ends the walk.
int IndexRecord(FtRebuildBatch* batch, const BmStr& type_name, XmElem* record,
                const BmStr& resume) {
  FtIndex* index = batch->index;
  const int64_t id = GetRecordId(record);
  BmVariant id_value;
  id_value.SetInteger(id);
  BmUrl url;
  MakeObjectDocUrl(&url, index->database->name, type_name, id_value);
  LogFt(url.path);
  if (!resume.IsEmpty() && FtPathSortsBefore(url.path, resume)) {
    LogFt(BmStr::FromText("skipped"));
    return 0;
  }
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
    LogFt(GetFailureText(status));
    ClearThreadError();
    return 0;
  }
  int status = BeforeFtRebuildDoc(batch, &url.path);
  if (status == 0) status = IndexDocInFtIndex(index, doc, static_cast<uint64_t>(id));
  if (!doc->Listed) doc->Release();
  return status;
}

int WalkRecords(FtTaskState* task, FtRebuildBatch* batch, const BmStr& type_name,
                BmObject* records, const BmStr& resume) {
  uint64_t position = 0;
  for (;;) {
    if (!FtTaskShouldRun(task)) return 2;
    BmVariant item;
    uint64_t next = 0;
    if (records->GetNext(position, &item, &next) != 0) {
      ClearThreadError();
      LogFt(StrConcatText("Rebuild finished: ", type_name));
      return 0;
    }
    position = next;
    if (!item.IsObject()) return 3;
    const int status = IndexRecord(batch, type_name, static_cast<XmElem*>(item.object), resume);
    ReleaseValueObject(item);
    if (status != 0) return status;
  }
}

int RebuildType(FtTaskState* task, FtRebuildBatch* batch, const ObjectTypeEntry* entry,
                const BmStr& resume) {
  const BmStr type_name = MemberNameTable().GetName(entry->name);
  LogFt(StrConcatText("Rebuild started: ", type_name));
  const BmStr catalog = MemberNameTable().GetName(entry->catalog->name);
  BmStr query = StrConcatText("for $elem in ", catalog);
  query = StrConcat(query, BmStr::FromText(" order by $elem/id return $elem"));
  BmObject* records = nullptr;
  if (int status = ExecXQueryForObject(query, XqQueryOptions(), &records)) return status;
  const int status = WalkRecords(task, batch, type_name, records, resume);
  records->Release();
  if (status != 0) {
    LogFt(StrConcatText("Rebuild failed: ", GetFailureText(status)));
    ClearThreadError();
  }
  return status;
}

}  // namespace

int RebuildFtIndexByObjectTypes(FtTaskState* task, FtIndex* index, const BmStr& resume) {
  // A resume point names its type: the types registered before it are done,
  // and the types after it start from their first record (another type's
  // path must not make them skip records).
  BmStr resume_type;
  BmVariant resume_id;
  const bool resuming =
      !resume.IsEmpty() && ParseObjectDocPath(resume, &resume_type, &resume_id) == 0;
  ClearThreadError();
  bool reached = !resuming;
  XmDb* db = index->database;
  FtRebuildBatch batch;
  batch.index = index;
  int status = 0;
  for (uint64_t i = 0; i < db->objectTypes.count; ++i) {
    const ObjectTypeEntry* entry = db->objectTypes.data[i];
    const bool is_resumed = resuming && SameText(MemberNameTable().GetName(entry->name), resume_type);
    if (!reached && !is_resumed) continue;
    reached = true;
    if (!IsRebuiltType(entry)) continue;
    status = RebuildType(task, &batch, entry, is_resumed ? resume : BmStr());
    if (status != 0) break;
  }
  const int ended = EndFtRebuildBatch(&batch);
  return status != 0 ? status : ended;
}
