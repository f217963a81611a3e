/*
 * Hands out ids for new documents, choosing the source by the kind of database. Remote databases
 * are asked by request, those with their own storage or a store hook take a fresh unique id, and
 * the rest count through blocks of 256 ids with the last one kept in a file. Counting runs under
 * one process-wide lock, avoids ids whose files exist and saves the counter before returning the
 * id. The client entry point puts a storing check in front of the same routine.
 */
#include "storage/doc_id.h"

#include <mutex>

#include "base/number_text.h"
#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "hex_digit.h"
#include "host/unique_id.h"
#include "storage/lds_client_hooks.h"
#include "storage/object_doc_url.h"
#include "storage/url_checks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/name_value_list.h"

namespace {

constexpr uint64_t kBlockMask = 0xFF;

std::mutex& DocIdCounterLock() {
  static std::mutex lock;
  return lock;
}

// The counter's value: the text after its first two characters (not looked
// at), hex digits only. False starts a new block.
bool ParseCounter(const BmStr& text, uint64_t* value) {
  if (text.length <= 2) return false;
  uint64_t v = 0;
  for (uint64_t i = 2; i < text.length; ++i) {
    const int digit = HexDigit(text.data[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// Clearing the low byte puts the id at the start of a block: 0x12AB becomes 0x1200, leaving ids up
// to 0x12FF to count through.
uint64_t NewBlock() { return MakeUniqueID(true) & ~kBlockMask; }

// A URL that cannot be mapped to a path counts as no file.
bool OldStyleFileExists(const BmStr& db_name, uint64_t id) {
  BmUrl url;
  MakeOldStyleObjectUrl(&url, db_name, static_cast<int64_t>(id));
  BmStr path;
  return url.ToFilePath(&path) == 0 && PathExists(path.Text());
}

// A file provider's document of the id, under any type's folder: a
// counter restored from an older copy must not hand its id out again.
bool NewStyleFileExists(const BmStr& storage, uint64_t id) {
  const BmStr hex = FormatHex64(id);
  BmStr high, low;
  (void)high.AssignBytes(hex.Text(), 14);
  (void)low.AssignBytes(hex.Text() + 14, 2);
  // The hex text is split after 14 digits, so id 0x1234 is looked for as "00000000000012/34.xml"
  // under each folder directly inside "obj".
  const BmStr tail = JoinPath(high, StrConcat(low, BmStr::FromText(".xml")));
  const BmStr objects = JoinPath(storage, BmStr::FromText("obj"));
  const int found = ForEachFolderEntry(
      objects, [&tail](const BmStr& full_path, const BmStr&, const BmFileInfo& info) {
        return info.isDirectory && PathExists(JoinPath(full_path, tail).Text()) ? 1 : 0;
      });
  return found == 1;
}

// *id is written only when the reply holds a readable DocID.
int ObtainRemoteDocId(const BmStr& db_name, uint64_t* id) {
  BmStr request = StrConcatText("Action: ObtainNewDocID\r\nDb: ", db_name);
  request = StrConcat(request, BmStr::FromText("\r\nSessionID: 0\r\n\r\n"));
  NameValueList reply;
  if (int status = SendLdsLegacyRequest(request, &reply)) return status;
  int64_t value = 0;
  if (int status = reply.GetInt("DocID", &value)) return status;
  *id = static_cast<uint64_t>(value);
  return 0;
}

int ObtainCounterDocId(XmDb* db, uint64_t* id) {
  if (db->spec == nullptr || db->registry == nullptr) return kStatusNotSupported;
  const BmStr counter_path =
      JoinPath(db->spec->GetStorageDirectory(*db->registry), BmStr::FromText("ld_stat"));
  // Held until return, so that reading, checking and saving are one step; otherwise two threads
  // could read the same last value and return the same id.
  std::lock_guard<std::mutex> guard(DocIdCounterLock());
  BmStr text;
  uint64_t last = 0;
  uint64_t candidate = 0;
  // 0x12FE continues with 0x12FF, but 0x12FF starts a new block rather than running into 0x1300. A
  // missing or malformed counter also starts one.
  if (ReadFileToString(counter_path, &text) == 0 && ParseCounter(text, &last) &&
      (last & kBlockMask) != kBlockMask) {
    candidate = last + 1;
  } else {
    candidate = NewBlock();
  }
  const BmStr storage = db->spec->GetStorageDirectory(*db->registry);
  // An id in use abandons its whole block instead of trying the next number; the new candidate is
  // checked again.
  while (OldStyleFileExists(db->name, candidate) || NewStyleFileExists(storage, candidate)) {
    candidate = NewBlock();
  }
  const BmStr value = StrConcatText("0x", FormatHex64(candidate));
  // A new database has no storage folder until its first file.
  if (int status = MakeDirectoryChain(GetParentDirOrEmpty(counter_path))) return status;
  // Saving comes before *id is set, so a failed write hands out no id that the counter does not
  // record.
  if (int status = ReplaceFileWithString(counter_path, value)) return status;
  *id = candidate;
  return 0;
}

}  // namespace

int ObtainNewDocIdForDb(const BmStr& db_name, uint64_t* id) {
  BmUrl root;
  root.scheme = BmStr::FromText("x-local");
  root.host = db_name;
  root.path = BmStr::FromText("/");
  if (UrlIsRemote(root)) return ObtainRemoteDocId(db_name, id);
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(db_name, &db)) return status;
  // These databases skip the counter file and the file checks, and use the unique id with its low
  // byte intact.
  if (db->ownStorage != nullptr || (db->spec != nullptr && db->spec->HasStoreHook())) {
    *id = MakeUniqueID(true);
    return 0;
  }
  return ObtainCounterDocId(db, id);
}

int ObtainNewDocIdForClient(const BmStr& db_name, uint64_t* id) {
  BmUrl root;
  root.scheme = BmStr::FromText("x-local");
  root.host = db_name;
  root.path = BmStr::FromText("/");
  // Checked before any id is drawn, so a refusal does not advance the counter.
  if (int status = CheckDbAllowsStoring(root)) return status;
  return ObtainNewDocIdForDb(db_name, id);
}
