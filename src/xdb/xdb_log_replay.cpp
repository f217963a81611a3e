// Replaying the transaction log at open: the committed transactions are
// applied again in log order, flushed, and the log deleted.
//
// A replay may meet changes that already reached the file: a process killed
// after a flush emptied the block journal but before the log was emptied
// or deleted leaves a log whose transactions the file holds. Every applier
// is therefore idempotent: records and documents replace the stored one of
// their id, a key delete finds nothing the second time, and a large field
// whose logged chain already holds its bytes is left alone (one whose old
// chain is gone is written as a new chain, and the document logged after
// it is pointed to that chain).
#include <new>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "host/disk_files.h"
#include "storage/object_doc_url.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/file_open_flags.h"
#include "xdb/internal/xdb_entry.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_key_literal.h"
#include "xdb/xdb_storage.h"

namespace {

struct PendingEntry {
  uint64_t transaction;
  XdbEntry entry;
};

// An entry's XML content into an element (entries of an older log).
int ReadXmlFrom(const XdbEntry& entry, XmElem* element) {
  auto* xml = new (std::nothrow) TReadBufFile(entry.content, entry.content_size);
  if (xml == nullptr) return 5;
  const int status = element->ReadXmlFromStream(xml, DocLoadOptions{});
  xml->Release();
  return status;
}

// An entry's element: the logged row form, or the XML of an older log.
int ReadLoggedElem(XdbStorage* storage, const XdbEntry& entry, XmElem* element) {
  const std::string* form = entry.Find("ContentForm");
  if (form == nullptr) return ReadXmlFrom(entry, element);
  if (*form != "Row") return 3;
  return storage->ReadLoggedRow(entry.content, entry.content_size, element);
}

int CloseXdbStreamQuietly(TFile* stream) { return stream != nullptr ? CloseXdbStream(&stream) : 0; }

}  // namespace

int XdbStorage::ReplayTransactionLog() {
  const BmStr path = GetTransactionLogPath();
  if (!XdbFileExists(path)) return 0;
  TFile* log = nullptr;
  if (int status = OpenWin32FileStream(path, &log, kFileModeRead, kFileOpenExisting)) return status;
  BmBlock bytes;
  int status = log->ReadAllTo(&bytes);
  (void)CloseXdbStreamQuietly(log);  // everything is in memory now
  if (status != 0) return status;
  std::vector<PendingEntry> pending;
  bool committed = false;
  replacements.clear();
  uint64_t position = 0;
  XdbEntry entry;
  while (ReadXdbEntry(bytes.data, bytes.size, &position, &entry)) {
    uint64_t id = 0;
    const std::string* type = entry.Find("EntryType");
    if (type == nullptr || !ParseXdbDecimal(entry.Find("TransactionID"), &id)) break;
    if (*type == "TransactionCommit") {
      committed = true;
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->transaction != id) {
          ++it;
          continue;
        }
        if (int applied = ApplyLogEntry(it->entry)) return applied;
        it = pending.erase(it);
      }
      XdbCrashPoint("replay.applied");
    } else if (*type != "TransactionBegin" && *type != "TransactionRollback") {
      pending.push_back({id, entry});
    }
  }
  replacements.clear();
  if (committed) {
    if (int flushed = FlushAll()) return flushed;
    if (int emptied = EmptyBlockJournal()) return emptied;
  }
  if (int removed = RemoveXdbFile(path)) return removed;
  if (committed) {
    const BmStr line =
        StrConcat(catalog_url.ToText(), BmStr::FromText(": transaction data reapplied"));
    WriteLogLine("", line.Text(), 255);
  }
  return 0;
}

int XdbStorage::ApplyLogEntry(const XdbEntry& entry) {
  const std::string& type = *entry.Find("EntryType");
  // An entry that cannot be applied is passed over: the others still are.
  if (type == "ProcessRecord") {
    (void)ReplayProcessRecord(entry);
  } else if (type == "ProcessDoc") {
    (void)ReplayProcessDoc(entry);
  } else if (type == "RemoveRecordsByKey") {
    (void)ReplayRemoveRecordsByKey(entry);
  } else if (type == "PutLargeField") {
    (void)ReplayPutLargeField(entry);
  } else {
    return 3;
  }
  return 0;
}

int XdbStorage::ReplayProcessRecord(const XdbEntry& entry) {
  if (recordElem == nullptr) return 3;
  XmElem* record = Instantiate(recordElem, nullptr, 1);
  if (record == nullptr) return 5;
  int status = ReadLoggedElem(this, entry, record);
  if (status == 0) status = ProcessRecord(record, false);
  if (status != 0) record->Release();  // a stored record belongs to its row
  return status;
}

int XdbStorage::ReplayProcessDoc(const XdbEntry& entry) {
  const auto* type = static_cast<const ObjectTypeEntry*>(object_type);
  if (type == nullptr || type->form == nullptr || database == nullptr) return 3;
  // The document takes its id from its URL: the id is read through the
  // catalog's record, which keeps the logged "id".
  XmElem* probe = recordElem != nullptr ? Instantiate(recordElem, nullptr, 1) : nullptr;
  if (probe == nullptr) return 5;
  int status = ReadLoggedElem(this, entry, probe);
  int64_t object_id = 0;
  if (status == 0) object_id = GetRecordId(probe);
  probe->Release();
  if (status != 0) return status;
  BmVariant id;
  id.SetInteger(object_id);
  BmUrl url;
  MakeObjectDocUrl(&url, database->name, MemberNameTable().GetName(type->name), id);
  XmDoc* doc = nullptr;
  if (int created = CreateNewDoc(type->form, &doc, true, url)) return created;
  status = doc->TopElem() != nullptr ? ReadLoggedElem(this, entry, doc->TopElem()) : 3;
  if (status == 0) {
    doc->NeverSaved = 0;  // replaces the stored record of its id
    for (const LargeFieldReplacement& r : replacements) {
      if (r.doc_id == static_cast<uint64_t>(object_id)) {
        (void)ReplaceLargeFieldId(doc->TopElem(), r.logged, r.actual);
      }
    }
    replacements.clear();
    replaying = 1;
    status = PutDoc(doc);
    replaying = 0;
  }
  doc->Release();
  return status;
}

int XdbStorage::ReplayRemoveRecordsByKey(const XdbEntry& entry) {
  std::string literal;
  if (const std::string* line = entry.Find("KeyValue")) {
    literal = *line;
  } else if (entry.Find("KeyValueInContent") != nullptr) {
    // A key with a line break: its literal is the counted content.
    literal.assign(reinterpret_cast<const char*>(entry.content), entry.content_size);
  } else {
    return 3;
  }
  BmVariant key;
  if (ParseXQueryLiteral(literal, &key) != 0) return 3;
  const std::string* name = entry.Find("KeyName");
  const uint64_t atom = MemberNameTable().InternText(name != nullptr ? name->c_str() : "");
  return DeleteRecordsByKey(key, atom);
}

int XdbStorage::ReplayPutLargeField(const XdbEntry& entry) {
  uint64_t doc_id = 0;
  uint64_t logged = 0;
  if (!ParseXdbDecimal(entry.Find("DocID"), &doc_id) ||
      !ParseXdbDecimal(entry.Find("NewFieldID"), &logged)) {
    return 3;
  }
  uint64_t old_id = 0;
  if (!ParseXdbDecimal(entry.Find("FieldID"), &old_id)) old_id = 0;
  BmBlock bytes;
  uint64_t written = 0;
  if (int status = bytes.Write(entry.content, entry.content_size, &written)) return status;
  // Applied before: a chain that got a new id exists only when the write
  // reached the file (its first block carries the new chain's stamp); a
  // later entry may have rewritten it since. A rewrite in place is simply
  // done again.
  uint64_t length = 0;
  if (logged != 0 && logged != old_id && ReadChainLength(logged, &length) == 0) return 0;
  // The old chain may be gone (freed when the field moved, its blocks taken
  // by another chain): writing over it would damage that chain.
  if (old_id != 0 && ReadChainLength(old_id, &length) != 0) old_id = 0;
  bool moved = false;
  uint64_t actual = 0;
  if (int status = WriteFieldChain(old_id, bytes, doc_id, &moved, &actual)) return status;
  // (a large field's chain id lives in its document, not in the header)
  if (actual != logged) replacements.push_back({doc_id, logged, actual});
  return 0;
}
