// SqlCatalog: the read-only catalog of one SQL table, the table the object
// type's documents are rows of. Rows are written by saving documents, so
// record maintenance and rebuild steps answer 3.
//
// A table of at most 500 rows (5000 for a HIER catalog) when the catalog is
// made is read whole once into the record cache and served from it (mode
// 2); a larger one is queried on demand, paged with the storage's page
// size, and keeps the records looked up by id (mode 1). The mode never
// changes afterwards.
//
// Threads: any thread may use the catalog; the record cache guards itself
// and lets one thread load the whole table while the others wait. The SQL
// paths keep no state of the catalog.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "storage/xm_catalog.h"

class SqlStorage;
class XmRecordCache;

// What the catalog needs of the XQuery engine: the run of a query text.
// Set by the engine at start-up; tests install a double. Unset: lookups by
// id answer 3.
struct SqlXQueryHooks {
  // Runs text; no_paging asks for the whole result in one statement.
  int (*exec_xquery)(const BmStr& text, bool no_paging, BmVariant* out) = nullptr;
};
SqlXQueryHooks& GetSqlXQueryHooks();

class SqlCatalog : public XmCatalog {
 public:
  static constexpr uint64_t kSmallTable = 500;
  static constexpr uint64_t kSmallHierTable = 5000;

  SqlStorage* storage = nullptr;  // not owned
  uint32_t mode = 1;
  XmRecordCache* recordCache = nullptr;  // one reference of the catalog's

  // Counts the table's rows to choose the mode; a failing count (logged by
  // the statement layer) leaves the catalog query-backed.
  SqlCatalog(XmDb* db, XmForm* catalog_form, SqlStorage* sql_storage);

  BmStr GetClassName() const override;
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // Mode 2: the record cache itself; mode 1: a SqlSeq over the table in id
  // order.
  [[nodiscard]] int GetEnumerator(BmObject** out) override;
  // By id (field 0 or "id"): from the cache, else (mode 1) through the
  // XQuery engine, then cached; "" and null answer 4 without SQL.
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;
  [[nodiscard]] int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) override;
  [[nodiscard]] int EndRebuild() override { return 3; }
  // The count of a complete record cache, else the last row count taken
  // (forgotten when a document of the table is saved or deleted).
  bool KnownSize(uint64_t* count) override;
  void ForgetRowCount() { rowCountKnown_ = false; }

  [[nodiscard]] int CountRows(uint64_t* count);
  [[nodiscard]] int LoadRecordById(const BmVariant& id, XmElem** out);
  [[nodiscard]] int EnsureAllLoaded();

  // The quoted table, with " WITH (NOLOCK)" on MS SQL when asked and the
  // setting "SQL-NOLOCK" is on (also when absent).
  BmStr TableText(bool no_lock) const;
  BmStr SelectList() const;

 protected:
  ~SqlCatalog() override;

 private:
  std::atomic<bool> rowCountKnown_{false};
  std::atomic<uint64_t> rowCount_{0};
};
