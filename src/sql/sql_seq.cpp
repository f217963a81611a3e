/*
 * Serves the rows of a query as record elements by position, fetching one page at a time. GetNext
 * has Position bring the recordset to the wanted row, which calls LoadPage when the row lies on
 * another page, and then fills a new record from it. currentPage and rowInPage mirror where the
 * recordset stands, so reading forward within a page needs no extra moves. The size becomes known
 * from the count query or when reading meets the end, and is kept from then on.
 */
#include "sql/sql_seq.h"

#include <cstring>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "elements/elem_factory.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "sql/sql_storage.h"
#include "storage/xm_catalog.h"

namespace {

// The position of the last occurrence of part in text before end, or -1.
int64_t LastBefore(const BmStr& text, const BmStr& part, uint64_t end) {
  // The guard also keeps the subtraction below from wrapping. With end 10 and a part of 2 bytes
  // the first place tried is 8, so a match lies wholly before end.
  if (part.length == 0 || part.length > end) return -1;
  for (uint64_t i = end - part.length + 1; i-- > 0;) {
    if (memcmp(text.Text() + i, part.Text(), part.length) == 0) return static_cast<int64_t>(i);
  }
  return -1;
}

BmStr Splice(const BmStr& text, uint64_t at, uint64_t length, const BmStr& value) {
  std::string out(text.Text(), at);
  out.append(value.Text(), value.length);
  out.append(text.Text() + at + length, text.length - at - length);
  BmStr result;
  if (result.AssignBytes(out.data(), out.size()) != 0) return text;
  return result;
}

}  // namespace

SqlSeq* SqlSeq::New(SqlStorage* storage, XmCatalog* catalog, const BmStr& query,
                    const BmStr& count_query, const TArray<uint64_t>& filter, uint64_t page_size) {
  auto* seq = new (std::nothrow) SqlSeq();
  if (seq == nullptr) return nullptr;
  seq->storage = storage;
  seq->catalog = catalog;
  seq->query = query;
  seq->countQuery = count_query;
  seq->pageSize = page_size;
  for (uint64_t atom : filter) {
    if (seq->fieldFilter.Append(atom) != 0) {
      seq->Release();
      return nullptr;
    }
  }
  return seq;
}

SqlSeq::~SqlSeq() {
  CloseRecordset();
  if (connection != nullptr) storage->ReleaseConnection(connection);
  fieldFilter.Free();
}

BmStr SqlSeq::GetClassName() const { return BmStr::FromText("SqlSeq"); }

void SqlSeq::CloseRecordset() {
  if (recordset != nullptr) storage->connector->CloseRecordset(recordset);
  recordset = nullptr;
}

// The statements run on the connection that the caller uses for its query right afterwards; the
// first failure stops them and the query is not run.
int SqlSeq::RunSetup(SqlConnObject* held) {
  for (const BmStr& statement : setup) {
    if (int status = storage->ExecSql(held, statement)) return status;
  }
  return 0;
}

int SqlSeq::LoadPage(uint32_t page) {
  // Closing first leaves recordset null if a later step fails, so the next Position loads the page
  // again.
  CloseRecordset();
  if (connection == nullptr) {
    if (int status = storage->AcquireConnection(&connection)) return status;
  }
  BmStr text = query;
  if (pageSize != 0) {
    // The paging clause is the end of the statement: its two placeholders
    // are the last ones, whatever the condition before them holds.
    BmStr count_mark = storage->ParamPlaceholder(1);
    int64_t count_at = LastBefore(text, count_mark, text.length);
    BmStr offset_mark = storage->ParamPlaceholder(0);
    // Searching only before the count mark finds the earlier placeholder even if both have the
    // same text.
    int64_t offset_at = LastBefore(text, offset_mark,
                                   count_at >= 0 ? static_cast<uint64_t>(count_at) : text.length);
    // The later placeholder is replaced first, so offset_at still fits the text. Page 2 with a
    // page size of 50 gives count 50 and offset 100.
    if (count_at >= 0) {
      text = Splice(text, static_cast<uint64_t>(count_at), count_mark.length, FormatUInt(pageSize));
    }
    if (offset_at >= 0) {
      text = Splice(text, static_cast<uint64_t>(offset_at), offset_mark.length,
                    FormatUInt(static_cast<uint64_t>(page) * pageSize));
    }
  }
  BmObject* rows = nullptr;
  int status = RunSetup(connection);
  if (status == 0) status = storage->QueryRows(connection, text, &rows);
  storage->ReleaseConnection(connection);
  connection = nullptr;
  if (status != 0) return status;
  recordset = rows;
  currentPage = page;
  rowInPage = 0;
  return 0;
}

// With a page size of 50, position 120 is row 20 of page 2. A page size of 0 means one unpaged
// result, where the row equals the position.
int SqlSeq::Position(uint64_t position) {
  auto low = static_cast<uint32_t>(position);
  uint32_t page = pageSize != 0 ? static_cast<uint32_t>(low / pageSize) : 0;
  if (recordset == nullptr || page != currentPage) {
    if (int status = LoadPage(page)) return status;
  }
  auto row = static_cast<uint32_t>(low - pageSize * currentPage);
  if (row == rowInPage) return 0;
  SqlConnector* connector = storage->connector;
  // The move counts rows from where the recordset stands, so it is rewound to the first row before
  // going forward.
  if (int status = connector->MoveFirst(recordset)) return status;
  if (row != 0) {
    if (int status = connector->Move(recordset, row)) return status;
  }
  rowInPage = row;
  return 0;
}

int SqlSeq::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (sizeKnown && static_cast<uint32_t>(position) >= static_cast<uint32_t>(size)) return 4;
  int moved = Position(position);
  // A move past the page's last row is the end of the rows, like IsEOF.
  if (moved != 0 && moved != kStatusEndOfData) return moved;
  if (moved == kStatusEndOfData || storage->connector->IsEOF(recordset)) {
    if (!sizeKnown) {
      // Read in order, 120 rows meet their end at position 120, which is therefore the size. A
      // size that is already known is not replaced.
      size = position;
      sizeKnown = true;
    }
    return 4;
  }
  XmElem* record = nullptr;
  int status = CreateFieldsElem(catalog->recordElem, fieldFilter, &record);
  if (status != 0) return status;
  status = storage->RsExtractRecordData(recordset, fieldFilter, record);
  if (status == 0) status = storage->connector->MoveNext(recordset);
  if (status != 0) {
    record->Release();
    return status;
  }
  // Keeps rowInPage in step with MoveNext, so the next position in this page needs no move.
  ++rowInPage;
  *next = position + 1;
  out->SetObject(record);
  return 0;
}

int SqlSeq::GetSize(uint64_t* count) {
  if (sizeKnown) {
    *count = size;
    return 0;
  }
  // Without a count query the size stays unknown, and 3 is returned, until GetNext has met the
  // end.
  if (countQuery.IsEmpty()) return 3;
  SqlConnObject* held = nullptr;
  if (int status = storage->AcquireConnection(&held)) return status;
  BmObject* rows = nullptr;
  int status = RunSetup(held);
  if (status == 0) status = storage->QueryRows(held, countQuery, &rows);
  if (status == 0) {
    BmVariant value;
    status = storage->connector->GetField(rows, BmStr(), &value);
    int64_t n = 0;
    if (status == 0) status = value.ToInt64(&n);
    ReleaseValueObject(value);
    // The recordset is closed whether or not the value could be read, and before its connection
    // goes back.
    storage->connector->CloseRecordset(rows);
    if (status == 0) {
      size = static_cast<uint64_t>(n);
      sizeKnown = true;
      *count = size;
    }
  }
  storage->ReleaseConnection(held);
  return status;
}

// Moves the recordset at once, so a failing page load is reported here and out stays unset. With a
// known size of 120, skipping 20 from 100 gives 4, because no row is left at 120.
int SqlSeq::Skip(uint64_t position, uint64_t count, uint64_t* out) {
  uint64_t target = position + count;
  if (sizeKnown && target >= size) return 4;
  if (int status = Position(target)) return status;
  *out = target;
  return 0;
}
