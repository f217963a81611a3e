// The life of a block-file catalog seen from its file: the open that the
// database's registration runs, the schema check, the end of a rebuild,
// the commit at stop, and the removal of one record through an index
// entry. The transaction log comes with the durability work: until then
// an active catalog logs nothing and the journals it deletes never exist.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <filesystem>
#include <system_error>

#include "base/bm_block.h"
#include "base/log_registry.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/disk_files.h"
#include "storage/catalog_kinds.h"
#include "storage/record_id.h"
#include "storage/storage_file_path.h"
#include "storage/xm_db.h"
#include "util/file_path.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

namespace {

BmStr& LogsFolderForTest() {
  static BmStr folder;
  return folder;
}

// The text of a failed load: the raised error when it carries the load's
// status, else the status text.
BmStr LoadErrorText(int status) {
  if (BmErrorInfo* error = CurrentErrorFor(status)) return error->GetFullDesc();
  return GetStatusText(status);
}

// A new folder for one incident's copies under the log folder, never one
// that an earlier incident made: "damaged/<file>-<UTC time>[-n]".
BmStr NewIncidentFolder(const BmStr& logs, const BmStr& file_name) {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm utc {};
  if (gmtime_r(&now, &utc) != nullptr) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const BmStr parent = JoinPath(logs, BmStr::FromText("damaged"));
  std::error_code ignored;
  std::filesystem::create_directories(parent.Text(), ignored);
  const std::string base = std::string(file_name.Text()) + "-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const BmStr folder = JoinPath(parent, BmStr::FromText(name.c_str()));
    if (mkdir(folder.Text(), 0755) == 0) return folder;
    if (errno != EEXIST) break;
  }
  return BmStr();
}

// Copies a damaged catalog file and its journals into a folder of their
// own under the log folder before anything overwrites them. Answers the
// folder (empty when no copy could be made: a failure costs only the copy).
BmStr KeepDamagedFile(const BmStr& path) {
  BmStr logs = LogsFolderForTest();
  if (logs.IsEmpty()) logs = GetLogDir();
  const BmStr folder = NewIncidentFolder(logs, GetFileNameText(path));
  if (folder.IsEmpty()) return folder;
  for (const BmStr& source :
       {path, XdbJournalPath(path, ".tlog"), XdbJournalPath(path, ".tlog2")}) {
    if (!std::filesystem::exists(source.Text())) continue;
    (void)CopyFileOnDisk(source, JoinPath(folder, GetFileNameText(source)));
  }
  return folder;
}

int FileSize(const BmStr& path, uint64_t* size) {
  std::error_code error;
  *size = std::filesystem::file_size(path.Text(), error);
  return error ? 3 : 0;
}

}  // namespace

void SetXdbLogsFolderForTest(const BmStr& folder) { LogsFolderForTest() = folder; }

void DeleteXdbJournalFiles(const BmStr& path) {
  std::error_code ignored;
  for (const char* suffix : {".tlog", ".tlog2"}) {
    std::filesystem::remove(XdbJournalPath(path, suffix).Text(), ignored);
  }
}

void CreateXdbParentDirs(const BmStr& path) {
  std::error_code ignored;  // the open that follows reports a missing folder
  std::filesystem::create_directories(GetParentDirOrEmpty(path).Text(), ignored);
}

int XdbStorage::CheckRecordElem() const {
  // Rows are read back into records of recordElem: anything else there
  // (a form whose top element is the record itself) would read every
  // field as unknown once a block leaves the cache.
  const bool record = recordElem != nullptr && recordElem->type == kFormElemRecord;
  XmFormElem* id_elem = record ? FindFormElemByPath(recordElem, "id") : nullptr;
  if (id_elem == nullptr || id_elem->type != kFormElemInteger) {
    return RaiseError("ID element in binary catalog must be integer.");
  }
  return 0;
}

int XdbStorage::CheckSchema() {
  if (int status = BuildIndexList()) return status;
  if (id_index == nullptr) return RaiseError("Primary key in a catalog must be indexed.");
  if (int status = CheckRecordElem()) return status;
  active = 0;
  transaction_open = 0;
  transaction_written = 0;
  log_held.clear();
  transaction_log = nullptr;
  transaction_id = 0;
  last_commit_time = 0;
  block_journal_on = 0;
  journal_started = 0;
  block_journal = nullptr;
  return 0;
}

int XdbStorage::RebuildStaleIndexes() {
  for (XdbIndexDef* def : indexes) {
    if (!def->needs_rebuild) continue;
    def->FreeChunks();
    def->loaded_chunks = 0;
    // Loading may trim the cache: walk a copy of the map.
    TArray<uint64_t> blocks;
    for (uint64_t k : data_blocks) {
      if (int status = blocks.Append(k)) return status;
    }
    for (uint64_t k : blocks) {
      XdbDataBlock* block = nullptr;
      if (int status = LoadDataBlock(k, &block)) return status;
      for (uint64_t i = 0; i < block->rows.count; ++i) {
        XmElem* record = block->rows[i].record;
        uint64_t id = 0;
        (void)GetRecordId(record, &id);  // a record without id is indexed under 0
        if (int status = AddRecordToIndex(def, record, IndexEntry{id, k})) return status;
      }
    }
    def->directory_dirty = 1;
    def->needs_rebuild = 0;
    index_directory_dirty = 1;
  }
  return 0;
}

int XdbStorage::Commit() {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (file == nullptr) return 0;  // committed already, or never opened
  if (int status = FlushAll()) return status;
  if (active) {
    if (int status = CloseJournals(true)) return status;
  }
  // Everything is on disk and in memory alike: a later operation may open
  // the file again as long as nobody changed it (EnsureFileOpen).
  committed_header.assign(block_size, 0);
  closed_by_commit =
      file->SetIOPos(0, 0) == 0 && file->ReadExact(committed_header.data(), block_size) == 0;
  committed_transactions = 0;  // nothing is left for the agent to flush
  (void)CloseFile();  // a close failure changes nothing
  return 0;
}

int XdbStorage::BeginRebuild() {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (int status = FlushAll()) return status;
  // The flush is complete: a new cycle starts with the next change.
  if (int status = EmptyBlockJournal()) return status;
  journal_block_count = block_table.count;
  committed_transactions = 0;
  active = 1;
  block_journal_on = 1;
  return 0;
}

int XdbStorage::EndRebuild() { return BeginRebuild(); }

int XdbStorage::RemoveRecordById(const IndexEntry& entry, const XdbIndexDef* from) {
  uint64_t k = entry.block;
  for (int attempt = 0;; ++attempt) {
    XdbDataBlock* block = nullptr;
    if (int status = LoadDataBlock(k, &block)) return status;
    if (XdbRow* row = FindRowById(block, entry.id)) {
      XmElem* record = row->record;
      const uint64_t aux_chain = row->aux_chain_id;
      for (XdbIndexDef* def : indexes) {
        if (int status = RemoveRecordFromIndex(def, record, IndexEntry{entry.id, k})) {
          return status;
        }
      }
      if (int status = RemoveRowFromBlock(k, block, record)) {
        // A row that stayed keeps its index entries; one that left is
        // counted out as below.
        if (std::binary_search(data_blocks.begin(), data_blocks.end(), k)) {
          for (XdbIndexDef* def : indexes) {
            (void)AddRecordToIndex(def, record, IndexEntry{entry.id, k});  // best effort
          }
          return status;
        }
        --record_count;
        data_map_dirty = 1;
        header_dirty = 1;
        record->Release();
        return status;
      }
      // The DOC-ONLY fields of a removed document go with it.
      if (aux_chain != 0) {
        bool moved = false;
        uint64_t none = 0;
        if (int status = WriteChain(aux_chain, BmBlock(), &moved, &none)) {
          record->Release();
          return status;
        }
      }
      --record_count;
      data_map_dirty = 1;
      header_dirty = 1;
      record->Release();
      return 0;
    }
    if (from == id_index || attempt > 0) return 3;
    // A stale entry of another index: the id index knows where it lives now.
    BmVariant key;
    key.SetInteger(static_cast<int64_t>(entry.id));
    IndexEntry found;
    if (int status = FindIndexEntry(id_index, key, &found)) return status;
    k = found.block;
  }
}

int OpenXdbCatalog(XmDb* db, XmForm* form, const BmUrl& url, ObjectTypeEntry* type,
                   XmCatalog** out) {
  *out = nullptr;
  auto* storage = new (std::nothrow) XdbStorage(db, form);
  if (storage == nullptr) return 5;
  storage->catalog_url = url;
  // The header names the form; a file of another form is not this catalog.
  if (form != nullptr && storage->form_url.scheme.IsEmpty()) storage->form_url = form->url;
  storage->object_type = type;
  storage->needsRebuild = false;
  int status = storage->OpenFile(type != nullptr);
  if (status != 0) {
    storage->Release();  // the open failed: nothing of it is published
    return status;
  }
  if (type != nullptr) type->provider = storage;
  *out = storage;
  return 0;
}

int XdbStorage::OpenFile(bool object_store) {
  if (int status = CheckSchema()) return status;
  // An object type's file lies under "/obj/", which x-local refuses to
  // everyone but the storage itself.
  if (int status = StorageUrlToFilePath(catalog_url, &file_path)) return status;
  if (!file_path.EndsWith(".xdb")) return 3;
  object_store = object_store || (form != nullptr && form->objectCatalog);
  uint64_t size = 0;
  const bool existed = FileSize(file_path, &size) == 0;
  // Before anything of the file or its journals is read, replayed or
  // deleted: another process may be writing them.
  CreateXdbParentDirs(file_path);
  if (int status = file_lock.Acquire(file_path, true)) return status;
  if (existed) {
    int status = Load();
    if (status == 0 || status == 5 || status == 6) return status;
    BmStr line = StrConcat(StrConcatText("Unable to load XDB catalog ", file_path),
                           StrConcatText(". ", LoadErrorText(status)));
    const BmStr kept = KeepDamagedFile(file_path);
    line = kept.IsEmpty()
               ? StrConcatText(line.Text(), BmStr::FromText(" No copy of it could be kept."))
               : StrConcat(line, StrConcatText(" Copies of the file and its journals are in ",
                                               StrConcatText(kept.Text(), BmStr::FromText("/"))));
    WriteLogLine("", line.Text(), 255);
    // The records of an object store or a plain catalog (stored by scripts)
    // live only in this file: starting it anew would lose them, so it stays
    // as it is for repair. Only a file that never got its header (a torn
    // first flush: shorter than the header, or the header's bytes still
    // zero after the blocks written before it) is safe to replace, and a
    // document list, which the database's rebuild fills again.
    const bool rebuilt = form != nullptr && form->docList && !object_store;
    const bool never_written = size < kXdbHeaderReadSize || header_never_written != 0;
    if (!rebuilt && !never_written) return RaiseErrorWithInner(line.Text(), status);
  }
  if (int status = CreateNewFile()) return status;
  if (form != nullptr && form->docList && !object_store) {
    needsRebuild = true;  // the database's rebuild fills it, then BeginRebuild
    return 0;
  }
  if (int status = FlushAll()) return status;
  active = 1;
  block_journal_on = 1;
  return 0;
}

void RegisterXdbCatalogKind() { (void)RegisterCatalogKind("xdb", &OpenXdbCatalog); }
