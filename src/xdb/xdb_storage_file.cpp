// Creating, loading and flushing a catalog file. A load first restores an
// interrupted flush from the block journal, then replays the log.
#include "base/bm_error_info.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "host/disk_files.h"
#include "util/file_open_flags.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"

int XdbStorage::CreateNewFile() {
  // A form's rows must read back into its records (a storage without a
  // form keeps only chains and blocks).
  if (form != nullptr) {
    if (int status = CheckRecordElem()) return status;
  }
  (void)CloseFile();           // a stream left from an earlier open is replaced
  (void)CloseJournals(false);  // their files are deleted below
  CreateXdbParentDirs(file_path);
  uint32_t flags = kFileCreate | kFileOpenExisting | kFileTruncate | kFileNotIndexed;
  if (int status = OpenWin32FileStream(file_path, &file, kFileModeReadWrite, flags)) return status;
  closed_by_commit = 0;
  DropDataBlockCache();
  block_size = kXdbNewBlockSize;
  record_count = 0;
  block_table.Free();
  if (int status = block_table.SetCountZeroed(1)) return status;
  data_blocks.Free();
  free_list.Free();
  (void)free_space.Resize(0);  // shrinking to nothing frees the pairs
  cached_blocks.Free();
  trimming_guard = 0;
  data_map_id = free_list_id = names_id = names_copy_id = index_directory_id = 0;
  data_map_dirty = free_list_dirty = names_dirty = index_directory_dirty = 1;
  header_dirty = 1;
  if (int status = BuildIndexList()) return status;
  // A new file's indexes are complete (empty) and written at the first flush.
  for (XdbIndexDef* def : indexes) {
    def->needs_rebuild = 0;
    def->directory_dirty = 1;
  }
  // Journals of the file this one replaces would replay into it.
  DeleteXdbJournalFiles(file_path);
  return 0;
}

namespace {

// A load's failure that raised no text of its own says which part of the
// file was found wrong (a failed block read alone would say "Unknown
// error"). Memory and disk failures keep their own texts.
int DescribeLoadFailure(int status, const char* what) {
  if (status == 0 || status == 5 || status == 6 || CurrentErrorFor(status) != nullptr) {
    return status;
  }
  if (BmErrorInfo* error = GetThreadError(status)) {
    error->message = StrConcatText(what, StrConcatText(" (", StrConcatText(
                                                                 GetStatusText(status).Text(),
                                                                 BmStr::FromText(")."))));
  }
  return status;
}

}  // namespace

int XdbStorage::Load() {
  (void)CloseFile();  // a stream left from an earlier open is replaced
  DropDataBlockCache();
  uint32_t flags = kFileOpenExisting | kFileNotIndexed;
  if (int status = OpenWin32FileStream(file_path, &file, kFileModeReadWrite, flags)) return status;
  closed_by_commit = 0;
  int status = DescribeLoadFailure(RestoreFromBlockJournal(),
                                   "Its block journal (.tlog2) does not match the file");
  if (status == 0) {
    status = DescribeLoadFailure(ReadHeader(), "Its header is damaged");
  }
  if (status == 0) {
    status = DescribeLoadFailure(ReadNameTable(names_id, &names), "Its name table is damaged");
  }
  if (status == 0) {
    // The copy must be readable; its content is not compared.
    NameAtomTable copy(static_cast<int64_t>(names.Count()));
    status = DescribeLoadFailure(ReadNameTable(names_copy_id, &copy),
                                 "The copy of its name table is damaged");
  }
  if (status == 0) status = DescribeLoadFailure(ReadDataMap(), "Its data map is damaged");
  if (status == 0) status = DescribeLoadFailure(ReadFreeList(), "Its free-block list is damaged");
  if (status == 0) status = BuildIndexList();
  // Files written before indexes were kept have no index directory: their
  // indexes keep the needs-rebuild mark.
  if (status == 0 && index_directory_id != 0) {
    status = DescribeLoadFailure(ReadIndexDirectory(), "Its index directory is damaged");
  }
  names_dirty = 0;
  trimming_guard = 0;
  // Indexes added to the form since the file was written.
  if (status == 0) {
    status = DescribeLoadFailure(RebuildStaleIndexes(), "A data block is damaged");
  }
  if (status != 0) {
    (void)CloseFile();  // the load's own status is the one to report
    return status;
  }
  // The replay's changes are journaled like any others, and the replay
  // itself is not logged (the catalog is not active yet).
  block_journal_on = 1;
  status = DescribeLoadFailure(ReplayTransactionLog(),
                               "Its transaction log (.tlog) does not match the file");
  if (status != 0) {
    (void)CloseJournals(false);
    (void)CloseFile();
    return status;
  }
  active = 1;
  committed_transactions = 0;
  return 0;
}

int XdbStorage::FlushAll() {
  if (int status = EnsureFileOpen()) return status;
  // Rows may add names, and their used sizes go to the data map.
  if (int status = FlushDataBlocks()) return status;
  if (int status = FlushIndexes()) return status;
  if (names_dirty) {
    if (int status = WriteNameTable(names_id, names, &names_id)) return status;
    if (int status = WriteNameTable(names_copy_id, names, &names_copy_id)) return status;
    names_dirty = 0;
  }
  if (data_map_dirty) {
    if (int status = WriteDataMap()) return status;
  }
  // Writing the free list's own chain may take or give back blocks.
  while (free_list_dirty) {
    if (int status = BlankFreeBlocks()) return status;
    if (int status = WriteFreeList()) return status;
  }
  if (header_dirty) {
    if (int status = WriteHeader()) return status;
  }
  if (int status = file->FlushOutput()) return status;
  XdbCrashPoint("flush.done");
  return 0;
}
