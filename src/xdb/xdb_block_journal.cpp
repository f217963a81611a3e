// The block journal (".tlog2"): the old content of every block that existed
// when a journal cycle began is appended, and the journal forced to disk,
// before the block is first overwritten. An open that finds a journal puts
// those blocks back and cuts the file to its old length, so the file is
// again what the last successful flush left; the transaction log then
// reapplies the committed changes.
//
// Entries (framing in internal/xdb_entry.h):
//   Init           EntryType, BlockSize, BlocksNum, Date; no content
//   PreserveBlock  EntryType, Date, BlockID, ContentSize = B; the B bytes
// Invariants: every PreserveBlock names a block below the cycle's
// BlocksNum; a block is preserved at most once per cycle; a torn last entry
// was never acted on (the writer forces the journal before it writes).
#include <filesystem>
#include <string>
#include <system_error>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "host/disk_files.h"
#include "util/file_open_flags.h"
#include "xdb/internal/xdb_entry.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_storage.h"

BmStr XdbJournalPath(const BmStr& path, const char* suffix) {
  return path.EndsWith(".xdb") ? path.ReplaceSuffix(".xdb", suffix)
                               : StrConcat(path, BmStr::FromText(suffix));
}

bool XdbFileExists(const BmStr& path) {
  std::error_code error;
  return std::filesystem::exists(path.Text(), error);
}

int RemoveXdbFile(const BmStr& path) {
  std::error_code error;
  std::filesystem::remove(path.Text(), error);  // a missing file is no failure
  return error
             ? RaiseError(StrConcat(StrConcatText("Unable to delete ", path),
                                    StrConcatText(": ", BmStr::FromText(error.message().c_str()))))
             : 0;
}

int CloseXdbStream(TFile** stream) {
  if (*stream == nullptr) return 0;
  TFile* closing = *stream;
  *stream = nullptr;
  const int status = closing->Close();
  if (status != 0) closing->Release();  // a failed Close keeps the caller's reference
  return status;
}

BmStr XdbStorage::GetBlockJournalPath() const { return XdbJournalPath(file_path, ".tlog2"); }
BmStr XdbStorage::GetTransactionLogPath() const { return XdbJournalPath(file_path, ".tlog"); }

int XdbStorage::OpenBlockJournal() {
  if (block_journal != nullptr) return 0;
  const BmStr path = GetBlockJournalPath();
  (void)RemoveXdbFile(path);  // a leftover of the same name is replaced
  uint32_t flags = kFileCreate | kFileOpenExisting | kFileTruncate | kFileNotIndexed;
  journal_unforced = 1;
  return OpenWin32FileStream(path, &block_journal, kFileModeReadWrite, flags);
}

int XdbStorage::WriteJournalInit() {
  if (!block_journal_on || journal_started) return 0;
  if (int status = OpenBlockJournal()) return status;
  std::string entry;
  if (int status = ComposeXdbEntry({{"EntryType", "Init"},
                                    {"BlockSize", std::to_string(block_size)},
                                    {"BlocksNum", std::to_string(block_table.count)},
                                    {"Date", XdbEntryDate()}},
                                   &entry)) {
    return status;
  }
  journal_unforced = 1;
  if (int status = WriteXdbBytes(block_journal, entry.data(), entry.size())) return status;
  if (int status = block_journal->FlushOutput()) return status;
  journal_unforced = 0;
  journal_block_count = block_table.count;
  journal_started = 1;
  return 0;
}

int XdbStorage::PreserveBlock(uint64_t k) {
  if (!block_journal_on) return 0;
  if (int status = WriteJournalInit()) return status;
  if (k >= journal_block_count) return 0;  // new in this cycle
  bool inserted = false;
  if (int status = preserved_blocks.Insert(k, &inserted)) return status;
  if (!inserted) return 0;
  BmBlock content;
  int status = content.SetSize(block_size);
  if (status == 0) status = ReadBlockBytes(k, content.data, block_size);
  std::string entry;
  if (status == 0) {
    status = ComposeXdbEntry({{"EntryType", "PreserveBlock"},
                              {"Date", XdbEntryDate()},
                              {"BlockID", std::to_string(k)},
                              {"ContentSize", std::to_string(block_size)}},
                             &entry);
  }
  if (status == 0) {
    entry.append(reinterpret_cast<const char*>(content.data), block_size);
  }
  uint64_t before = 0;
  if (status == 0) status = block_journal->GetStreamSize(&before);
  if (status == 0) journal_unforced = 1;
  if (status == 0) status = WriteXdbBytes(block_journal, entry.data(), entry.size());
  if (status != 0) {
    // Not preserved after all: the caller does not overwrite the block, and
    // a later try preserves it again. A torn entry is cut off, or entries
    // after it could not be read back.
    (void)RemoveSortedBlockNumber(&preserved_blocks.values, k);
    if (block_journal->SetSize(before) == 0) (void)block_journal->SetIOPos(before, 0);
  }
  return status;
}

int XdbStorage::FlushBlockJournal() {
  // Without an open cycle nothing was preserved that must reach the disk.
  if (!block_journal_on || !journal_started) return 0;
  if (block_journal == nullptr) return 3;
  // Nothing written since the last force: the disk holds it all already.
  if (journal_unforced) {
    if (int status = block_journal->FlushOutput()) return status;
    journal_unforced = 0;
  }
  XdbCrashPoint("journal.flushed");
  return 0;
}

int XdbStorage::EmptyBlockJournal() {
  if (!journal_started) return 0;
  if (block_journal == nullptr) return 3;
  journal_unforced = 1;
  int status = block_journal->SetSize(0);
  if (status == 0) status = block_journal->SetIOPos(0, 0);
  if (status == 0) status = block_journal->FlushOutput();
  if (status != 0) return status;
  journal_unforced = 0;
  journal_started = 0;
  preserved_blocks.Clear();
  return 0;
}

int XdbStorage::RestoreFromBlockJournal() {
  const BmStr path = GetBlockJournalPath();
  if (!XdbFileExists(path)) return 0;
  TFile* journal = nullptr;
  if (int status = OpenWin32FileStream(path, &journal, kFileModeRead, kFileOpenExisting)) {
    return status;
  }
  BmBlock bytes;
  int status = journal->ReadAllTo(&bytes);
  (void)CloseXdbStream(&journal);  // everything is in memory now
  if (status != 0) return status;
  uint64_t position = 0;
  uint64_t restored = 0;
  XdbEntry entry;
  uint64_t n = 0;
  uint64_t b = 0;
  const bool init = ReadXdbEntry(bytes.data, bytes.size, &position, &entry) &&
                    entry.Find("EntryType") != nullptr && *entry.Find("EntryType") == "Init" &&
                    ParseXdbDecimal(entry.Find("BlocksNum"), &n) &&
                    ParseXdbDecimal(entry.Find("BlockSize"), &b) && b >= 512;
  if (init) {
    DropFileMap();  // the file may get shorter
    status = file->SetSize(n * b);
    while (status == 0 && ReadXdbEntry(bytes.data, bytes.size, &position, &entry)) {
      const std::string* type = entry.Find("EntryType");
      uint64_t k = 0;
      if (type == nullptr || *type != "PreserveBlock" ||
          !ParseXdbDecimal(entry.Find("BlockID"), &k) || entry.content_size != b) {
        break;
      }
      if (k >= n) return 3;  // the journal names a block the file never had
      status = file->SetIOPos(static_cast<int64_t>(k * b), 0);
      if (status == 0) status = WriteXdbBytes(file, entry.content, b);
      ++restored;
    }
  }
  if (status == 0) status = file->FlushOutput();
  if (status != 0) return status;
  XdbCrashPoint("restore.written");
  (void)RemoveXdbFile(path);  // a journal left behind is only restored again
  if (restored > 0) {
    const BmStr line =
        StrConcat(catalog_url.ToText(), BmStr::FromText(": transaction state restored"));
    WriteLogLine("", line.Text(), 255);
  }
  return 0;
}

int XdbStorage::CloseJournals(bool remove) {
  int status = CloseXdbStream(&block_journal);
  const int log_status = CloseXdbStream(&transaction_log);
  if (status == 0) status = log_status;
  journal_started = 0;
  preserved_blocks.Clear();
  transaction_open = 0;
  transaction_written = 0;
  log_held.clear();
  if (status != 0 || !remove) return status;
  // The block journal goes first: a log left alone replays harmlessly, a
  // journal left beside a deleted log would undo committed changes.
  for (const BmStr& path : {GetBlockJournalPath(), GetTransactionLogPath()}) {
    if (XdbFileExists(path)) {
      if (int removed = RemoveXdbFile(path)) return removed;
    }
    XdbCrashPoint("commit.journal-removed");
  }
  return 0;
}
