// The catalog operations of a block-file catalog: storing a record,
// finding records by id and by key, deleting by key, the hierarchy test
// and the reset before a rebuild. Changes of an active catalog are logged
// as transactions before they are made in memory.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/xdb_settings.h"
#include "script/js_array.h"
#include "storage/catalog_update.h"
#include "storage/record_id.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

namespace {

// The hierarchy is walked at most this deep: a longer chain is a loop.
constexpr int kMaxHierDepth = 64;

// The record id of R's "id" child: an integer, or a real truncated.
int ReadRecordId(XmElem* record, int64_t* id) {
  static const uint64_t id_atom = MemberNameTable().InternText("id");
  XmElem* child = record->FindChildByName(id_atom);
  if (child == nullptr) return 3;
  BmVariant value;
  if (child->GetValue(&value) != 0) return 3;
  return value.GetInt64(id);
}

BmVariant IdKey(int64_t id) {
  BmVariant key;
  key.SetInteger(id);
  return key;
}

// The parent id of a hierarchical record; false at the top.
bool ParentIdOf(XmElem* record, uint64_t parent_atom, int64_t* id) {
  XmElem* parent = parent_atom != 0 ? record->FindChildByName(parent_atom) : nullptr;
  BmVariant value;
  return parent != nullptr && parent->HasValue() && parent->GetValue(&value) == 0 &&
         value.GetInt64(id) == 0;
}

uint64_t HasChildrenAtom() {
  static const uint64_t atom = MemberNameTable().InternText("__hcc");
  return atom;
}

// The has-children field that UpdateHasChildrenFlag keeps: the object
// model's "hce" in application-module mode.
uint64_t OwnHasChildrenAtom() {
  static const uint64_t module_atom = MemberNameTable().InternText("hce");
  return ApplicationModuleMode ? module_atom : HasChildrenAtom();
}

}  // namespace

int XdbStorage::UpdateHasChildrenFlag(XmElem* record, int64_t id) {
  XmElem* flag = record->FindChildByName(OwnHasChildrenAtom());
  if (flag == nullptr || parent_index == nullptr) return 0;
  JsArray* children = JsArray::New();
  if (children == nullptr) return 5;
  int status = CollectRecordsByKey(parent_index, IdKey(id), children);
  uint64_t count = 0;
  if (status == 0) status = children->GetSize(&count);
  children->Release();
  if (status != 0) return status;
  return count > 0 ? BmObject::SetIntValue(flag, 1) : ClearElem(flag);
}

int XdbStorage::MarkAncestorsHaveChildren(XmElem* record) {
  uint64_t parent_atom = form != nullptr ? form->parentIdElem : 0;
  XmElem* current = record;
  for (int pass = 0; pass < kMaxHierDepth; ++pass) {
    int64_t parent_id = 0;
    if (!ParentIdOf(current, parent_atom, &parent_id)) return 0;
    XdbRow row{};
    IndexEntry ref;
    if (int status = FindByPrimaryKey(parent_id, &row, &ref)) return status;
    if (row.record == current || row.record == record) return 0;  // a loop
    XmElem* flag = row.record->FindChildByName(HasChildrenAtom());
    if (flag == nullptr || flag->HasValue()) {
      current = row.record;
      continue;
    }
    // Stored records are shared with readers: the parent is replaced by a
    // marked copy rather than changed in place.
    XmElem* marked = Instantiate(recordElem, nullptr, 1);
    if (marked == nullptr) return 5;
    int status = AssignElemTree(marked, row.record, AssignElemOptions{});
    XmElem* marked_flag = marked->FindChildByName(HasChildrenAtom());
    if (status == 0 && marked_flag != nullptr) status = BmObject::SetIntValue(marked_flag, 1);
    IndexEntry moved;
    if (status == 0) status = UpdateRecordRow(ref, marked, nullptr, false, &moved);
    marked->Release();  // the row holds its own reference
    if (status != 0) return status;
    current = marked;
  }
  return 3;
}

int XdbStorage::FindRowByKey(XdbIndexDef* index, const BmVariant& key, XdbRow* row,
                             IndexEntry* ref) {
  IndexEntry found;
  if (int status = FindIndexEntry(index, key, &found)) return status;
  XdbRow* stored = nullptr;
  if (int status = LoadDataRow(found.block, found.id, &stored)) return status;
  if (stored == nullptr) return 3;
  *row = *stored;
  if (ref != nullptr) *ref = found;
  return 0;
}

int XdbStorage::FindByPrimaryKey(int64_t id, XdbRow* row, IndexEntry* ref) {
  if (id_index == nullptr) return 3;
  return FindRowByKey(id_index, IdKey(id), row, ref);
}

int XdbStorage::CollectRecordsByKey(XdbIndexDef* index, const BmVariant& key, JsArray* out) {
  IndexEntryArray refs;
  int status = LookupIndexKey(index, key, &refs);
  if (status == 4) return 0;  // an index without chunks holds nothing
  if (status != 0) return status;
  std::stable_sort(refs.begin(), refs.end(),
                   [](const IndexEntry& a, const IndexEntry& b) { return a.block < b.block; });
  for (const IndexEntry& ref : refs) {
    XdbRow* row = nullptr;
    if (int load = LoadDataRow(ref.block, ref.id, &row)) return load;
    if (row == nullptr) return 3;
    BmVariant value;
    value.SetObject(row->record);
    if (int append = out->AppendCopy(value)) return append;
  }
  return 0;
}

int XdbStorage::ProcessRecord(XmElem* record, bool is_new) {
  int64_t id = 0;
  if (int status = ReadRecordId(record, &id)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  XdbRow stored{};
  IndexEntry ref;
  bool update = false;
  if (!is_new) {
    int status = FindByPrimaryKey(id, &stored, &ref);
    if (status != 0 && status != 4) return status;
    update = status == 0;
  }
  if (!update) {
    if (int status = CheckRecordLimit()) return status;
  }
  if (active) {
    if (int status = LogTransactionBegin()) return status;
  }
  const bool hier = form != nullptr && form->hier && !ApplicationModuleMode;
  int status = active ? LogProcessRecord(record) : 0;
  if (status == 0 && hier) {
    trimming_guard = 1;
    status = UpdateHasChildrenFlag(record, id);
    trimming_guard = 0;
  }
  IndexEntry placed;
  if (status == 0) {
    status = update ? UpdateRecordRow(ref, record, nullptr, false, &placed)
                    : InsertRecordRow(record, nullptr, false, &placed);
  }
  if (status != 0) {
    if (active) (void)LogTransactionRollback();  // the failure is the answer
    return status;
  }
  if (hier) {
    trimming_guard = 1;
    (void)MarkAncestorsHaveChildren(record);  // the record is stored either way
    trimming_guard = 0;
  }
  if (active) status = LogTransactionCommit();
  // The row holds a reference of its own; the caller's is the catalog's
  // to drop once the change stands.
  if (status == 0) record->Release();
  return status;
}

int XdbStorage::GetRecordById(const BmVariant& id_value, XmElem** out) {
  int64_t id = 0;
  if (int status = id_value.GetInt64(&id)) return status;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  XdbRow row{};
  if (int status = FindByPrimaryKey(id, &row, nullptr)) return status;
  row.record->AddRef();
  *out = row.record;
  return 0;
}

int XdbStorage::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  if (field == 0) {
    XmFormElem* top = recordElem;
    if (top == nullptr || top->primaryKey == 0) return RaiseError("No primary key defined");
    field = top->primaryKey;
  }
  XdbIndexDef* index = FindSingleFieldIndex(field);
  if (index == nullptr) return BmObject::FindByKey(key, field, out);
  if (index == id_index && key.kind == kKindNull) return 4;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  XdbRow row{};
  if (int status = FindRowByKey(index, key, &row, nullptr)) return status;
  row.record->AddRef();
  *out = row.record;
  return 0;
}

int XdbStorage::FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) {
  XdbIndexDef* index = FindSingleFieldIndex(key_atom);
  if (index == nullptr) return 3;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  return CollectRecordsByKey(index, value, out);
}

int XdbStorage::DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) {
  XdbIndexDef* index = FindSingleFieldIndex(key_atom);
  if (index == nullptr) return 3;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  IndexEntryArray refs;
  int status = LookupIndexKey(index, value, &refs);
  if (status == 4 || (status == 0 && refs.count == 0)) return 0;  // nothing to delete
  if (status != 0) return status;
  // A record holding the key twice (a repeated element) is listed once per
  // occurrence; it is removed once.
  KeyedTArray::SortUnique(&refs);
  if (active) {
    if (int begun = LogTransactionBegin()) return begun;
    if (int logged = LogRemoveRecordsByKey(value, key_atom)) {
      (void)LogTransactionRollback();  // the failure is the answer
      return logged;
    }
  }
  // Cached query results that read this catalog are stale from the first
  // removal on, whether or not the rest succeeds.
  auto drop = GetCatalogUpdateHooks().drop_xquery_cache_entries;
  for (const IndexEntry& ref : refs) {
    if (int removed = RemoveRecordById(ref, index)) {
      if (active) (void)LogTransactionRollback();
      if (drop != nullptr) drop(name);
      return removed;
    }
  }
  if (drop != nullptr) drop(name);
  return active ? LogTransactionCommit() : 0;
}

int XdbStorage::IsHierAncestor(int64_t ancestor, int64_t id, bool* out) {
  *out = false;
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  uint64_t parent_atom = form != nullptr ? form->parentIdElem : 0;
  for (int pass = 0; pass < kMaxHierDepth; ++pass) {
    XdbRow row{};
    if (int status = FindByPrimaryKey(id, &row, nullptr)) return pass == 0 ? 0 : status;
    if (!ParentIdOf(row.record, parent_atom, &id)) return 0;  // the top was reached
    if (id == ancestor) {
      *out = true;
      return 0;
    }
  }
  return 3;
}

int XdbStorage::Invalidate(bool /*for_rebuild*/) {
  std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
  if (object_type != nullptr || (form != nullptr && form->objectCatalog)) {
    // The records are the object type's documents, stored nowhere else: a
    // rebuild from the documents could not bring them back.
    BmStr line =
        StrConcatText("Catalog not reset, it stores its object type's documents: ", file_path);
    WriteLogLine("", line.Text(), 255);
    return 0;
  }
  (void)CloseFile();  // the file is deleted and started anew
  std::error_code ignored;
  std::filesystem::remove(file_path.Text(), ignored);
  int status = CreateNewFile();
  active = 0;
  block_journal_on = 0;
  return status;
}
