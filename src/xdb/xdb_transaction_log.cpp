// The transaction log (".tlog"): every change of an active catalog is first
// written as a small logical transaction, so that changes kept in memory
// survive a killed process until the next flush.
//
// Entries (framing in internal/xdb_entry.h), lines in this order:
//   EntryType, TransactionID, Date, then by type
//   RemoveRecordsByKey  KeyName (when a key element is given), KeyValue (an
//                       XQuery literal); no content
//   PutLargeField       DocID, FieldID (only for an old id), NewFieldID,
//                       ContentSize; the field's bytes
//   ProcessRecord / ProcessDoc  ContentSize; the element's XML
// Types: TransactionBegin, TransactionCommit, TransactionRollback and the
// four data types above. Transaction ids restart at 1 with every open; the
// file is created anew at the first begin after an open. Entries are
// written unbuffered (a killed process keeps them); only a rollback and a
// truncation force the file to disk.
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_file.h"
#include "documents/xm_doc.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "host/disk_files.h"
#include "storage/object_doc_url.h"
#include "util/file_open_flags.h"
#include "util/xml_writer.h"
#include "xdb/internal/xdb_entry.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_storage.h"

namespace {

std::string View(const BmStr& text) { return std::string(text.Text(), text.length); }

int WriteAll(TFile* stream, const void* bytes, uint64_t n) {
  uint64_t written = 0;
  return stream->Write(bytes, n, &written);
}

// The element's XML in the process code page.
void ElemXml(XmElem* element, XmDocFace* doc, BmBlock* out) {
  XmlWriteOptions options;
  XmlPrefixCollector prefixes;
  element->WriteXml(out, doc, options, &prefixes);
}

}  // namespace

int XdbStorage::OpenTransactionLog() {
  if (transaction_log != nullptr) return 0;
  const BmStr path = GetTransactionLogPath();
  (void)RemoveXdbFile(path);  // a log of an earlier run was replayed at open
  uint32_t flags = kFileCreate | kFileOpenExisting | kFileTruncate | kFileNotIndexed;
  return OpenWin32FileStream(path, &transaction_log, kFileModeReadWrite, flags);
}

int XdbStorage::WriteLogEntry(const char* type, std::string lines, const uint8_t* content,
                              uint64_t length) {
  std::string entry = "EntryType: ";
  entry.append(type).append("\r\nTransactionID: ").append(std::to_string(transaction_id));
  entry.append("\r\nDate: ").append(XdbEntryDate()).append("\r\n").append(lines);
  if (length != 0) entry.append("ContentSize: ").append(std::to_string(length)).append("\r\n");
  entry.append("\r\n");
  if (length != 0) entry.append(reinterpret_cast<const char*>(content), length);
  if (int status = WriteAll(transaction_log, entry.data(), entry.size())) return status;
  XdbCrashPoint("log.entry");
  return 0;
}

int XdbStorage::LogTransactionBegin() {
  if (transaction_open) return 3;
  if (int status = OpenTransactionLog()) return status;
  transaction_id = ++last_transaction_id;
  if (int status = WriteLogEntry("TransactionBegin", "", nullptr, 0)) return status;
  transaction_open = 1;
  return 0;
}

int XdbStorage::LogTransactionCommit() {
  if (!transaction_open) return 3;
  if (int status = WriteLogEntry("TransactionCommit", "", nullptr, 0)) return status;
  ++committed_transactions;
  last_commit_time = XdbAgentClockSeconds();
  transaction_open = 0;
  XdbCrashPoint("log.commit");
  return 0;
}

int XdbStorage::LogTransactionRollback() {
  if (!transaction_open) return 3;
  if (int status = WriteLogEntry("TransactionRollback", "", nullptr, 0)) return status;
  if (int status = transaction_log->FlushOutput()) return status;
  transaction_open = 0;
  return 0;
}

int XdbStorage::LogProcessRecord(XmElem* record) {
  BmBlock xml;
  ElemXml(record, nullptr, &xml);
  if (xml.status != 0) return xml.status;
  return WriteLogEntry("ProcessRecord", "", xml.data, xml.size);
}

int XdbStorage::LogProcessDoc(XmDoc* doc) {
  BmBlock xml;
  ElemXml(doc->TopElem(), doc, &xml);
  if (xml.status != 0) return xml.status;
  return WriteLogEntry("ProcessDoc", "", xml.data, xml.size);
}

int XdbStorage::LogRemoveRecordsByKey(const BmVariant& key, uint64_t key_atom) {
  std::string lines;
  if (key_atom != 0) {
    lines.append("KeyName: ").append(View(MemberNameTable().GetName(key_atom))).append("\r\n");
  }
  lines.append("KeyValue: ").append(View(ValueToXQueryLiteral(key, 1000))).append("\r\n");
  return WriteLogEntry("RemoveRecordsByKey", lines, nullptr, 0);
}

int XdbStorage::LogPutLargeField(const BmUrl& doc_url, uint64_t old_id, uint64_t new_id,
                                 const BmBlock& bytes) {
  if (!SchemeIs(doc_url, kObjectDocScheme)) return 3;
  int64_t doc_id = 0;
  if (int status = GetObjectDocId(doc_url, &doc_id)) return status;
  std::string lines = "DocID: " + std::to_string(static_cast<uint64_t>(doc_id)) + "\r\n";
  if (old_id != 0) lines += "FieldID: " + std::to_string(old_id) + "\r\n";
  lines += "NewFieldID: " + std::to_string(new_id) + "\r\n";
  // An empty field still carries its ContentSize: the replay writes it.
  if (bytes.size == 0) lines += "ContentSize: 0\r\n";
  return WriteLogEntry("PutLargeField", lines, bytes.data, bytes.size);
}

int XdbStorage::TruncateTransactionLog() {
  if (transaction_log == nullptr) return 0;
  if (transaction_open) return 3;
  int status = transaction_log->SetSize(0);
  if (status == 0) status = transaction_log->SetIOPos(0, 0);
  if (status == 0) status = transaction_log->FlushOutput();
  if (status == 0) committed_transactions = 0;
  return status;
}
