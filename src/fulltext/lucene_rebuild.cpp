// The rebuild of a database's hosted index, object type by object type, in
// batches, with its progress in the marker file "rebuild" of the index
// folder: one "type: last id" pair per type reached, an empty value for a
// complete type.
//
// Progress names only ids of ended batches: a stop ends the open batch
// before it records the last id, so that a resumed rebuild never skips a
// document the index may not have committed.
#include <ctime>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "fulltext/lucene_content.h"
#include "fulltext/lucene_storage.h"
#include "fulltext/lucene_task.h"
#include "host/bm_thread.h"
#include "storage/object_doc_url.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/name_value_list.h"
#include "xquery/xq_entry.h"

// Either limit ends a batch. With 250000 small documents of one type, batches end after 100000 and
// 200000, and the last 50000 go when the type completes.
uint64_t LuceneRebuildBatchDocs = 100000;
// Tested after a document is sent, so a batch can exceed this by its last document.
uint64_t LuceneRebuildBatchBytes = 10000000;

namespace {

void LogFt(const BmStr& text) { WriteLogLine("ft", text.Text(), 255); }

uint64_t NowSeconds() { return static_cast<uint64_t>(time(nullptr)); }

// False also when the form, its top element or the "id" element is missing; such ids are treated
// as integers.
bool StringIdType(const ObjectTypeEntry* type) {
  const XmFormElem* id = type->form != nullptr && type->form->topElem != nullptr
                             ? type->form->topElem->ChildByAtom(MemberNameTable().InternText("id"))
                             : nullptr;
  return id != nullptr && id->type == kFormElemString;
}

// The resume id of a pair's value; undefined when it does not parse.
BmVariant ResumeId(const ObjectTypeEntry* type, const BmStr& value) {
  BmVariant id;
  // The marker holds plain text, so the form has to decide whether "10" is a string or a number
  // before Walk compares it with record ids.
  if (StringIdType(type)) {
    id.SetString(value);
    return id;
  }
  uint64_t number = 0;
  if (value.ParseIntOrHex(&number) == 0) {
    id.SetInteger(static_cast<int64_t>(number));
  } else {
    // The id stays undefined, so Walk skips nothing and the type starts again.
    ClearThreadError();
  }
  return id;
}

BmVariant RecordId(XmElem* record) {
  BmVariant id;
  XmElem* element = record->FindChildByName(MemberNameTable().InternText("id"));
  if (element != nullptr && element->GetValue(&id) != 0) {
    ClearThreadError();
    id.SetUndefined();
  }
  return id;
}

// One type's walk: the open batch and the progress it may record.
class TypeRebuild {
 public:
  TypeRebuild(LuceneStorage* provider, const ObjectTypeEntry* type, NameValueList* progress)
      : provider_(provider), type_(type), progress_(progress),
        name_(MemberNameTable().GetName(type->name)) {}

  int Run() {
    NameValuePair* pair = progress_->Find(std::string_view(name_.Text(), name_.length));
    BmVariant resume;
    if (pair != nullptr) {
      if (pair->value.IsEmpty()) return 0;  // complete
      resume = ResumeId(type_, pair->value);
    }
    // A type without a catalog has no records to walk but is still recorded as complete.
    if (type_->catalog == nullptr) return Complete();
    const BmStr catalog = MemberNameTable().GetName(type_->catalog->name);
    BmStr query = StrConcatText("for $elem in ", catalog);
    // Resuming depends on this order: one id in the marker stands for all the records before it.
    query = StrConcat(query, BmStr::FromText(" order by $elem/id return $elem"));
    BmObject* records = nullptr;
    if (int status = ExecXQueryForObject(query, XqQueryOptions(), &records)) return status;
    const int status = Walk(records, resume);
    records->Release();
    return status;
  }

 private:
  int Walk(BmObject* records, const BmVariant& resume) {
    uint64_t position = 0;
    for (;;) {
      if (IsStopRequested()) return Stop();
      BmVariant item;
      uint64_t next = 0;
      if (records->GetNext(position, &item, &next) != 0) {
        ClearThreadError();  // the end of the results
        return Complete();
      }
      position = next;
      if (!item.IsObject()) {
        ReleaseValueObject(item);
        return 3;
      }
      // The id is read before the release, while the record is still held.
      const BmVariant id = RecordId(static_cast<XmElem*>(item.object));
      ReleaseValueObject(item);
      // An earlier run dealt with the records up to and including the resume id: with 42 in the
      // marker, 43 is the first one indexed.
      if (resume.kind != kKindUndefined && BmVariant::Compare(id, resume, false) <= 0) continue;
      if (int status = IndexRecord(id)) return status;
    }
  }

  // Loads one document, sends its content groups and ends the batch when a limit is met. last_
  // moves on after all groups are sent, so a failed send leaves the recorded progress at the last
  // ended batch.
  int IndexRecord(const BmVariant& id) {
    BmUrl url;
    MakeObjectDocUrl(&url, provider_->db->name, name_, id);
    LogFt(url.path);
    XmDoc* doc = nullptr;
    // A document that does not open is logged and passed over, so it cannot block the rest of the
    // type. It does not count towards the batch.
    if (int status = FetchDoc(url, nullptr, DocOpenParams(), DocLoadOptions(), &doc)) {
      LogFt(GetFailureText(status));
      ClearThreadError();
      return 0;
    }
    // A stop seen here leaves this document unsent and last_ on an earlier one, so a resumed run
    // comes to it again.
    if (IsStopRequested()) {
      if (!doc->Listed) doc->Release();
      return Stop();
    }
    LuceneContentCollector collector;
    (void)collector.Collect(doc, kLuceneRebuildMode);
    if (!doc->Listed) doc->Release();
    // The batch opens with the first loaded document, so a walk that finds none to load opens no
    // batch.
    if (!open_) {
      if (int status = provider_->BeginIndexUpdate(name_, true)) return status;
      open_ = true;
    }
    for (const auto& group : collector.Groups()) {
      if (int status = SendLuceneUpdateEntry(id, *group)) return status;
      batch_bytes_ += group->ContentBytes();
    }
    last_ = id;
    sent_ = true;
    if (++batch_docs_ >= LuceneRebuildBatchDocs || batch_bytes_ > LuceneRebuildBatchBytes) {
      if (int status = EndBatch()) return status;
      return WriteRebuildProgress(last_);
    }
    return 0;
  }

  // Does nothing without an open batch, so Stop and Complete can call it in any state. The fields
  // are reset before the closing call, so the same batch is not ended twice if that call fails.
  int EndBatch() {
    if (!open_) return 0;
    open_ = false;
    batch_docs_ = 0;
    batch_bytes_ = 0;
    return EndLuceneIndexUpdate();
  }

  int Stop() {
    if (int status = EndBatch()) return status;
    // With nothing sent in this run last_ is undefined, and writing it would store an empty value,
    // the mark of a complete type.
    if (sent_) {
      if (int status = WriteRebuildProgress(last_)) return status;
    }
    return 2;
  }

  int Complete() {
    if (int status = EndBatch()) return status;
    BmVariant done;
    if (int status = WriteRebuildProgress(done)) return status;
    // sent_ covers the type's whole run, while open_ covers one batch. If anything was sent, an
    // update with rebuild off is opened and closed with no entries.
    if (sent_) {
      if (int status = provider_->BeginIndexUpdate(name_, false)) return status;
      if (int status = EndLuceneIndexUpdate()) return status;
    }
    provider_->db->ftRebuild = 0;
    return 0;
  }

  // Sets this type's pair, adding it if needed, and saves the whole list so that the other types
  // keep their progress. An undefined id leaves the value empty.
  int WriteRebuildProgress(const BmVariant& id) {
    NameValuePair* pair = progress_->Find(std::string_view(name_.Text(), name_.length));
    if (pair == nullptr) pair = progress_->AppendPair(std::string_view(name_.Text(), name_.length), "");
    if (pair == nullptr) return 5;
    pair->value = BmStr();
    if (id.kind != kKindUndefined) FormatObjectDocId(&pair->value, id);
    return progress_->SaveFile(provider_->MakeFtRebuildMarkerPath().Text());
  }

  LuceneStorage* provider_;
  const ObjectTypeEntry* type_;
  NameValueList* progress_;
  BmStr name_;
  bool open_ = false;
  bool sent_ = false;
  BmVariant last_;
  uint64_t batch_docs_ = 0;
  uint64_t batch_bytes_ = 0;
};

}  // namespace

// Runs the types in the order of db->objectTypes over one shared progress list. A stop or failure
// returns at once and leaves the marker, from which the next call resumes.
int LuceneStorage::RunRebuild() {
  const BmStr marker = MakeFtRebuildMarkerPath();
  const BmStr index_dir = MakeFtIndexDirPath();
  NameValueList progress;
  if (PathExists(marker.Text()) && progress.LoadFile(marker.Text(), true, false) != 0) {
    progress.Clear();  // an unreadable marker starts from the beginning
    ClearThreadError();
  }
  const uint64_t start = NowSeconds();
  // A marker without pairs counts as a fresh start, just like a missing one.
  if (progress.pairs.count == 0) {
    WriteLogLine("", StrConcatText("Starting FT index rebuild: ", index_dir).Text(), 255);
    if (int status = MakeDirectoryChain(index_dir)) return status;
    // The folder now exists: without the marker a stop before the first
    // progress would leave an index that is never rebuilt.
    if (int status = progress.SaveFile(marker.Text())) return status;
  } else {
    WriteLogLine("", StrConcatText("Resuming FT index rebuild: ", index_dir).Text(), 255);
  }
  for (uint64_t i = 0; i < db->objectTypes.count; ++i) {
    TypeRebuild type(this, db->objectTypes.data[i], &progress);
    if (int status = type.Run()) {
      if (status != 2) LogFt(StrConcatText("Rebuild failed: ", GetFailureText(status)));
      return status;
    }
  }
  // Failing to remove the marker does not fail the rebuild: the types have been recorded as
  // complete, so a later run would pass over them.
  if (progress.pairs.count != 0 && RemoveFile(marker.Text()) != 0) ClearThreadError();
  // Covers this run alone, not the earlier runs of a resumed rebuild.
  const BmStr seconds = UIntToStr(NowSeconds() - start, 0);
  WriteLogLine("", StrConcatText("FT index rebuild finished. Total time: ", seconds).Text(), 255);
  return 0;
}
