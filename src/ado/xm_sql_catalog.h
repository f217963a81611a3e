// XmSqlCatalog: the catalog of an object type kept in an ADO database. The
// type's table (one row per document) is the catalog; its rows read back
// as records of the catalog's record form. Rows are written by saving
// documents, so record maintenance and rebuild steps answer 3.
//
// A table of at most 500 rows (4000 for a HIER catalog) when the catalog
// is made is read whole once into the record cache and served from it
// (full mode); a larger one is queried each time and keeps up to 4000
// records looked up by id (query mode). The mode never changes afterwards.
//
// Threads: any thread may use the catalog; the record cache guards itself
// and lets one thread load the whole table while the others wait. Each
// statement runs on a connection of its own.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "storage/xm_catalog.h"

class XmDoc;
class XmRecordCache;
class XmSqlSeq;
class XmSqlStorageProvider;

class XmSqlCatalog : public XmCatalog {
 public:
  static constexpr uint64_t kSmallTable = 500;
  static constexpr uint64_t kSmallHierTable = 4000;
  static constexpr uint32_t kQueryCacheLimit = 4000;
  static constexpr uint32_t kQueryMode = 1;
  static constexpr uint32_t kFullMode = 2;

  XmSqlStorageProvider* provider = nullptr;  // not owned
  uint32_t mode = kQueryMode;
  XmRecordCache* recordCache = nullptr;  // one reference of the catalog's

  // Counts the table's rows to choose the mode; a failing count leaves the
  // catalog in query mode.
  XmSqlCatalog(XmDb* db, XmForm* catalog_form, XmSqlStorageProvider* sql_provider);

  BmStr GetClassName() const override;
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // Full mode: the record cache itself; query mode: an XmSqlSeq over the
  // table in the server's order.
  [[nodiscard]] int GetEnumerator(BmObject** out) override;
  // By id (no field or "id"): from the cache, else (query mode) through
  // the XQuery engine, then cached; null and "" answer 4 without SQL.
  // Another field: every record compared.
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;
  [[nodiscard]] int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) override;
  [[nodiscard]] int EndRebuild() override { return 3; }

  [[nodiscard]] int CountRows(uint64_t* count);
  // Full mode only. The cache is complete only when the rows were read to
  // their real end and nothing changed meanwhile; a failure is returned
  // and leaves it incomplete, so the next need loads again.
  [[nodiscard]] int LoadFullCache();
  [[nodiscard]] int FindByIdXQuery(const BmVariant& id, XmElem** out);

  // The quoted table, with " WITH (NOLOCK)" on MS SQL when asked and the
  // setting "SQL-NOLOCK" is absent or on.
  BmStr TableText(bool no_lock) const;
  // "SELECT " + every column of the record form + " FROM " + table.
  BmStr SelectFrom(const BmStr& table) const;
  // A sequence over the rows of sql (a connection of its own).
  [[nodiscard]] int OpenSeq(const BmStr& sql, const BmStr& count_sql,
                            const TArray<uint64_t>& filter, XmSqlSeq** out);

 protected:
  ~XmSqlCatalog() override;
};

// After a save (doc) or a deletion (null): the record caches of the
// catalogs the document may belong to start again (a running full load
// ends incomplete). Only databases kept by an ADO provider; nothing in
// remote-data client mode.
void InvalidateDocCatalogCaches(XmDoc* doc);
