// The storage's picture of the database schema and the records that
// describe tables, columns and indexes, both as the server has them (in the
// cache) and as a form wants them.
//
// Ownership: a SqlSchemaCache owns every TableSpec and IndexSpec its arrays
// point to; a TableSpec owns its columns by value; an IndexSpec owns its
// texts. Names are compared as exact bytes of equal length. No locks: the
// cache is filled by the thread that initialises the storage.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/owned_str_array.h"
#include "base/t_array.h"

// Column type codes; the SQL text of each is SqlStorage::SqlTypeText.
enum SqlColumnType : uint32_t {
  kSqlColBoundedString = 0,
  kSqlColLongText = 1,
  kSqlColBinary = 2,
  kSqlColTinyInt = 3,
  kSqlColSmallInt = 4,
  kSqlColInt = 5,
  kSqlColBigInt = 6,
  kSqlColFloat = 7,
  kSqlColDecimal = 8,
  kSqlColBoolean = 9,
  kSqlColDate = 10,
  kSqlColDateTime = 11,
  kSqlColXml = 12,
  kSqlColJson = 13,
  kSqlColOid = 14,
  kSqlColUniqueId = 15,
  // A column of a type the storage never makes (uuid, money, ...), kept so
  // that such a table does not stop the start-up; it has no type text.
  kSqlColUnknown = 16,
};

struct ColumnSpec {
  BmStr name;
  uint32_t typeCode = kSqlColBoundedString;
  uint32_t length = 0;  // of a bounded string
  bool isArray = false;
  bool isPrimaryKey = false;
  bool notNull = false;
  bool indexed = false;
  bool fullText = false;
  BmVariant defaultValue;     // undefined when not set
  BmStr xmlSchemaCollection;  // "x" in the cache: typed by some collection

  // Copies every field; of the default value a string's text, nothing of
  // undefined and null, the payload of other kinds (an object pointer as
  // it is, without a reference).
  void Assign(const ColumnSpec& source);
};

// ColumnSpec records by value in a block of exactly count records: every
// change reallocates, so no spare capacity hides stale records.
class ColumnSpecArray {
 public:
  ColumnSpec* data = nullptr;
  uint64_t count = 0;

  ColumnSpecArray() = default;
  ColumnSpecArray(const ColumnSpecArray&) = delete;
  ColumnSpecArray& operator=(const ColumnSpecArray&) = delete;
  ~ColumnSpecArray() { Free(); }

  // Destroys every record and gives the block back.
  void Free();
  // New records are default (all zero); removed ones are destroyed. 0, or
  // 5 with the array unchanged when memory runs out.
  [[nodiscard]] int SetCount(uint64_t n);
  // One more record, a copy of column. 0, or 5 with the array unchanged.
  [[nodiscard]] int Append(const ColumnSpec& column);
  // Element-wise copy of source; ends at source's count. 0, or 5 with the
  // array unchanged when memory runs out.
  [[nodiscard]] int Assign(const ColumnSpecArray& source);
  // Clears the texts and default values of records first..last inclusive;
  // the count is left as it is.
  void FreeRange(uint64_t first, uint64_t last);

  ColumnSpec& operator[](uint64_t i) { return data[i]; }
  const ColumnSpec& operator[](uint64_t i) const { return data[i]; }
  ColumnSpec* begin() { return data; }
  ColumnSpec* end() { return data + count; }
  const ColumnSpec* begin() const { return data; }
  const ColumnSpec* end() const { return data + count; }

 private:
  // Moves the first keep records into a block of n (the rest of it
  // default-made) and destroys the old block.
  [[nodiscard]] int Resize(uint64_t n, uint64_t keep);
};

struct TableSpec {
  BmStr name;  // as the server writes it, no quotes
  ColumnSpecArray columns;
  bool fullText = false;

  // A new deep copy; null when memory runs out.
  TableSpec* Copy() const;
};

enum SqlIndexKind : int32_t {
  kSqlIndexPlain = 0,
  kSqlIndexPrimaryXml = 1,
  kSqlIndexXmlPath = 2,
  kSqlIndexXmlProperty = 4,
  kSqlIndexSelectiveXml = 5,
  kSqlIndexGin = 6,
};

struct IndexSpec {
  BmStr name;
  BmStr table;
  OwnedStrArray columns;  // the XML column first for an XML index
  OwnedStrArray includeColumns;
  int32_t kind = kSqlIndexPlain;
  OwnedStrArray paths;    // of a selective XML index
  BmStr primaryXmlIndex;  // of a secondary XML index
  BmStr expression;       // of a GIN index
  bool convertLegacyXml = false;
};

// One XML schema collection of an MS SQL database.
struct SqlSchemaCollection {
  BmStr name;
  BmStr text;
};

class SqlSchemaCache {
 public:
  TArray<SqlSchemaCollection*> xmlSchemaCollections;
  TArray<TableSpec*> tables;
  TArray<IndexSpec*> indexes;

  SqlSchemaCache() = default;
  SqlSchemaCache(const SqlSchemaCache&) = delete;
  SqlSchemaCache& operator=(const SqlSchemaCache&) = delete;
  ~SqlSchemaCache() { Clear(); }

  // Deletes every entry and frees the three arrays.
  void Clear();
  // Delete entries 0..last of one array; the array's block stays for the
  // caller to free. Also used on index lists built for one table.
  void FreeSchemaCollections(int64_t last);
  void FreeTableSpecs(int64_t last);
  static void FreeIndexSpecs(TArray<IndexSpec*>* list, int64_t last);

  // The first table of exactly that name; null when there is none.
  TableSpec* FindTable(const BmStr& name) const;
  // A new IndexSpec named name appended to indexes. 0, or 5.
  [[nodiscard]] int AddIndexName(const BmStr& name);
};

// A buffer with its size, released once at the end of its owner's life.
struct SizedBuffer {
  void* buffer = nullptr;
  uint64_t size = 0;

  // Frees the buffer when there is one and sets the size to 0; the pointer
  // is not cleared, so nothing may use the record afterwards.
  void Free();
};

// Same length and same bytes.
bool SameName(const BmStr& a, const BmStr& b);
