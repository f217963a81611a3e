// SqlSeq: a script-visible sequence of catalog records read from a query
// one page at a time.
//
// It holds the query text, not the rows: the page of a position is queried
// when first needed and its recordset kept until another page is read or
// the sequence goes. A paged query ends in its dialect's paging clause, the
// two placeholders of ParamPlaceholder (0: the row offset, 1: the row
// count); only those two, the last ones of the text, are filled, so a "?"
// or "$1" in a literal of the condition stays as it is. The connection is
// held only while a page or the count is queried: a page's recordset is
// read complete when opened (both connectors do so).
//
// One thread uses a sequence at a time; it has no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"

class SqlConnObject;
class SqlStorage;
class XmCatalog;
class XmElem;
class XmFormElem;

class SqlSeq : public BmObject {
 public:
  SqlStorage* storage = nullptr;  // not owned
  XmCatalog* catalog = nullptr;   // not owned
  BmStr query;
  BmStr countQuery;  // empty: no count query
  // Run one by one on the connection before each page and the count (the
  // pool may hand out another connection each time).
  std::vector<BmStr> setup;
  TArray<uint64_t> fieldFilter;
  uint64_t pageSize = 0;  // 0: one page, no placeholders
  SqlConnObject* connection = nullptr;
  bool sizeKnown = false;
  uint64_t size = 0;
  uint32_t currentPage = 0;
  BmObject* recordset = nullptr;  // the open page, owned
  uint32_t rowInPage = 0;

  // A sequence with one reference; null when memory runs out.
  static SqlSeq* New(SqlStorage* storage, XmCatalog* catalog, const BmStr& query,
                     const BmStr& count_query, const TArray<uint64_t>& filter, uint64_t page_size);

  // Queries the page (its offset and count filled in) and keeps its
  // recordset; the connection goes back to the pool at once.
  [[nodiscard]] int LoadPage(uint32_t page);

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  // The count query's answer, once; 3 without a count query.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // A new record of the position; 4 past the last row (the size is then
  // known).
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  [[nodiscard]] int Skip(uint64_t position, uint64_t count, uint64_t* out) override;

 protected:
  ~SqlSeq() override;

 private:
  SqlSeq() = default;
  // Opens the page of position and moves to its row.
  [[nodiscard]] int Position(uint64_t position);
  [[nodiscard]] int RunSetup(SqlConnObject* held);
  void CloseRecordset();
};

