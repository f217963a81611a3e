// The transaction log (".tlog"): every change of an active catalog is first
// written as a small logical transaction, so that changes kept in memory
// survive a killed process until the next flush.
//
// Entries (framing in internal/xdb_entry.h), lines in this order:
//   EntryType, TransactionID, Date, then by type
//   RemoveRecordsByKey  KeyName (when a key element is given), KeyValue (an
//                       XQuery literal); no content. A literal holding CR
//                       or LF is the content instead, with the line
//                       "KeyValueInContent: 1" in place of KeyValue.
//   PutLargeField       DocID, FieldID (only for an old id), NewFieldID,
//                       ContentSize; the field's bytes
//   ProcessRecord / ProcessDoc  "ContentForm: Row", ContentSize; the
//                       element in the logged row form (WriteLoggedRow):
//                       every byte of every value comes back as saved,
//                       line breaks, control bytes and broken UTF-8
//                       included, which the element's XML cannot carry.
//                       An entry without ContentForm (a log of an older
//                       run) holds the element's XML, and still replays.
// Types: TransactionBegin, TransactionCommit, TransactionRollback and the
// four data types above. Transaction ids restart at 1 with every open; the
// file is created anew at the first begin after an open. Entries are
// written unbuffered (a killed process keeps them), a begin together with
// the transaction's first other entry; only a rollback and a truncation
// force the file to disk. A transaction of which nothing was written yet
// rolls back without an entry.
//
// Invariants: no header value holds CR or LF; the file always ends with a
// whole entry (an entry whose write failed is cut off again before any
// other is written); a transaction whose rollback entry could not be
// written is closed all the same and its rollback written before the next
// transaction begins.
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "host/disk_files.h"
#include "storage/object_doc_url.h"
#include "util/file_open_flags.h"
#include "xdb/internal/xdb_entry.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_storage.h"

namespace {

// The held-entry buffer keeps its memory up to this size between entries.
constexpr size_t kLogHeldKeep = 64 * 1024;

std::string StringOf(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

int XdbStorage::OpenTransactionLog() {
  if (transaction_log != nullptr) return 0;
  const BmStr path = GetTransactionLogPath();
  (void)RemoveXdbFile(path);  // a log of an earlier run was replayed at open
  uint32_t flags = kFileCreate | kFileOpenExisting | kFileTruncate | kFileNotIndexed;
  if (int status = OpenWin32FileStream(path, &transaction_log, kFileModeReadWrite, flags)) {
    return status;
  }
  log_size = 0;
  log_torn = 0;
  rollback_pending = 0;
  return 0;
}

int XdbStorage::CutLogBack() {
  // A torn entry would stop the replay there and hide every later commit.
  int status = transaction_log->SetSize(log_size);
  if (status == 0) status = transaction_log->SetIOPos(static_cast<int64_t>(log_size), 0);
  log_torn = status != 0 ? 1 : 0;
  return status;
}

int XdbStorage::RaiseLogFailure(const char* what, int status) {
  BmStr text = StrConcatText("Transaction log of catalog ", catalog_url.ToText());
  text = StrConcat(text, StrConcatText(": ", BmStr::FromText(what)));
  WriteLogLine("", text.Text(), 255);
  return RaiseErrorWithInner(text.Text(), status);
}

int XdbStorage::ComposeLogEntry(const char* type, const XdbLogLines& lines,
                                const uint8_t* content, uint64_t length) {
  const size_t start = log_held.size();
  int status = AppendXdbHeaderLine(&log_held, "EntryType", type);
  if (status == 0) {
    status = AppendXdbHeaderLine(&log_held, "TransactionID", std::to_string(transaction_id));
  }
  if (status == 0) status = AppendXdbHeaderLine(&log_held, "Date", XdbEntryDate());
  for (const auto& [name, value] : lines) {
    if (status == 0) status = AppendXdbHeaderLine(&log_held, name, value);
  }
  if (status == 0 && length != 0) {
    status = AppendXdbHeaderLine(&log_held, "ContentSize", std::to_string(length));
  }
  if (status != 0) {
    log_held.resize(start);  // a line break in a value: nothing is written
    return status;
  }
  log_held.append("\r\n");
  if (length != 0) log_held.append(reinterpret_cast<const char*>(content), length);
  return 0;
}

int XdbStorage::WriteLogEntry(const char* type, const XdbLogLines& lines, const uint8_t* content,
                              uint64_t length) {
  if (int status = ComposeLogEntry(type, lines, content, length)) return status;
  // A begin alone on disk tells a replay nothing: it goes out with the
  // transaction's first change, one write instead of two.
  if (strcmp(type, "TransactionBegin") == 0) return 0;
  int status = 0;
  if (log_torn) {
    if (int cut = CutLogBack()) status = RaiseLogFailure("a torn entry cannot be cut off", cut);
  }
  if (status == 0) {
    if (int written = WriteXdbBytes(transaction_log, log_held.data(), log_held.size())) {
      (void)CutLogBack();  // a failure leaves log_torn set: the next entry tries again
      status = RaiseLogFailure("an entry could not be written", written);
    }
  }
  if (status == 0) {
    log_size += log_held.size();
    transaction_written = transaction_open;
  }
  // Written or cut off, the held entries are gone: the caller rolls back.
  log_held.clear();
  if (log_held.capacity() > kLogHeldKeep) std::string().swap(log_held);  // after a large field
  if (status == 0) XdbCrashPoint("log.entry");
  return status;
}

int XdbStorage::LogTransactionBegin() {
  if (transaction_open) return 3;
  if (int status = OpenTransactionLog()) return status;
  if (rollback_pending) {
    // transaction_id still names the transaction that was not rolled back.
    int status = WriteLogEntry("TransactionRollback", {}, nullptr, 0);
    if (status == 0) status = transaction_log->FlushOutput();
    if (status != 0) return status;
    rollback_pending = 0;
  }
  transaction_id = ++last_transaction_id;
  if (int status = WriteLogEntry("TransactionBegin", {}, nullptr, 0)) return status;
  transaction_open = 1;
  transaction_written = 0;
  return 0;
}

int XdbStorage::LogTransactionCommit() {
  if (!transaction_open) return 3;
  if (int status = WriteLogEntry("TransactionCommit", {}, nullptr, 0)) {
    (void)LogTransactionRollback();  // the commit's failure is the answer
    return status;
  }
  ++committed_transactions;
  last_commit_time = XdbAgentClockSeconds();
  transaction_open = 0;
  XdbCrashPoint("log.commit");
  return 0;
}

int XdbStorage::LogTransactionRollback() {
  if (!transaction_open) return 3;
  // The transaction ends here whatever the log takes: a replay applies
  // only committed transactions, so a missing rollback entry loses
  // nothing, and a flag left set would refuse every later change.
  transaction_open = 0;
  if (!transaction_written) {
    log_held.clear();  // nothing of the transaction reached the file
    return 0;
  }
  int status = WriteLogEntry("TransactionRollback", {}, nullptr, 0);
  if (status == 0) status = transaction_log->FlushOutput();
  if (status == 0) return 0;
  rollback_pending = 1;
  const BmStr line =
      StrConcat(StrConcatText("Transaction log of catalog ", catalog_url.ToText()),
                BmStr::FromText(": rollback not written; retried before the next change"));
  WriteLogLine("", line.Text(), 255);
  return status;
}

int XdbStorage::LogProcessRecord(XmElem* record) {
  BmBlock row;
  if (int status = WriteLoggedRow(record, &row)) return status;
  return WriteLogEntry("ProcessRecord", {{"ContentForm", "Row"}}, row.data, row.size);
}

int XdbStorage::LogProcessDoc(XmDoc* doc) {
  XmElem* top = doc->TopElem();
  if (top == nullptr) return 3;
  BmBlock row;
  if (int status = WriteLoggedRow(top, &row)) return status;
  return WriteLogEntry("ProcessDoc", {{"ContentForm", "Row"}}, row.data, row.size);
}

int XdbStorage::LogRemoveRecordsByKey(const BmVariant& key, uint64_t key_atom) {
  XdbLogLines lines;
  if (key_atom != 0) lines.emplace_back("KeyName", StringOf(MemberNameTable().GetName(key_atom)));
  const std::string literal = StringOf(ValueToXQueryLiteral(key, 1000));
  if (literal.find_first_of("\r\n") == std::string::npos) {
    lines.emplace_back("KeyValue", literal);
    return WriteLogEntry("RemoveRecordsByKey", lines, nullptr, 0);
  }
  // A key with a line break travels as counted content.
  lines.emplace_back("KeyValueInContent", "1");
  return WriteLogEntry("RemoveRecordsByKey", lines,
                       reinterpret_cast<const uint8_t*>(literal.data()), literal.size());
}

int XdbStorage::LogPutLargeField(const BmUrl& doc_url, uint64_t old_id, uint64_t new_id,
                                 const BmBlock& bytes) {
  if (!SchemeIs(doc_url, kObjectDocScheme)) return 3;
  int64_t doc_id = 0;
  if (int status = GetObjectDocId(doc_url, &doc_id)) return status;
  XdbLogLines lines;
  lines.emplace_back("DocID", std::to_string(static_cast<uint64_t>(doc_id)));
  if (old_id != 0) lines.emplace_back("FieldID", std::to_string(old_id));
  lines.emplace_back("NewFieldID", std::to_string(new_id));
  // An empty field still carries its ContentSize: the replay writes it.
  if (bytes.size == 0) lines.emplace_back("ContentSize", "0");
  return WriteLogEntry("PutLargeField", lines, bytes.data, bytes.size);
}

int XdbStorage::TruncateTransactionLog() {
  if (transaction_log == nullptr) return 0;
  if (transaction_open) return 3;
  int status = transaction_log->SetSize(0);
  if (status == 0) status = transaction_log->SetIOPos(0, 0);
  if (status == 0) status = transaction_log->FlushOutput();
  if (status == 0) {
    committed_transactions = 0;
    log_size = 0;
    log_torn = 0;
    rollback_pending = 0;  // nothing of that transaction is left to roll back
  }
  return status;
}
