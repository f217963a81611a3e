/*
 * Manages the memory behind the schema records: column arrays that reallocate when their count
 * changes, deep copies of table records, and the cache that deletes what its pointer arrays own.
 * Column arrays change size through Resize, which obtains the new block before touching the old
 * one, so a failed allocation leaves the array as it was. Running out of memory is reported as 5,
 * or as null where a pointer is returned. Clear deletes the entries before the arrays, because
 * only the arrays lead to them.
 */
#include "sql/sql_schema_cache.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/bm_alloc.h"

bool SameName(const BmStr& a, const BmStr& b) {
  return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
}

void ColumnSpec::Assign(const ColumnSpec& source) {
  if (this == &source) return;
  name.Assign(source.name);
  typeCode = source.typeCode;
  length = source.length;
  isArray = source.isArray;
  isPrimaryKey = source.isPrimaryKey;
  notNull = source.notNull;
  indexed = source.indexed;
  fullText = source.fullText;
  defaultValue.Assign(source.defaultValue);
  xmlSchemaCollection.Assign(source.xmlSchemaCollection);
}

void ColumnSpecArray::Free() {
  // The records were built by placement new in a raw block, so their destructors must be called by
  // hand.
  for (uint64_t i = 0; i < count; ++i) data[i].~ColumnSpec();
  BmFreeBuffer(data);
  data = nullptr;
  count = 0;
}

// keep may exceed neither n nor count. Growing from 3 to 5 with keep 3 moves records 0 to 2 and
// default-makes 3 and 4.
int ColumnSpecArray::Resize(uint64_t n, uint64_t keep) {
  ColumnSpec* block = nullptr;
  if (n != 0) {
    block = static_cast<ColumnSpec*>(BmAlloc(n * sizeof(ColumnSpec)));
    if (block == nullptr) return 5;
  }
  for (uint64_t i = 0; i < keep; ++i) new (&block[i]) ColumnSpec(std::move(data[i]));
  for (uint64_t i = keep; i < n; ++i) new (&block[i]) ColumnSpec();
  Free();
  data = block;
  count = n;
  return 0;
}

int ColumnSpecArray::SetCount(uint64_t n) {
  if (n == count) return 0;
  return Resize(n, n < count ? n : count);
}

int ColumnSpecArray::Append(const ColumnSpec& column) {
  // column may be a record of this array, which Resize moves away.
  ColumnSpec copy;
  copy.Assign(column);
  uint64_t old = count;
  if (int status = Resize(old + 1, old)) return status;
  data[old] = std::move(copy);
  return 0;
}

int ColumnSpecArray::Assign(const ColumnSpecArray& source) {
  if (this == &source) return 0;
  uint64_t old = count;
  // Equal counts reuse the block, so only a change of count can return 5.
  if (source.count != old) {
    if (int status = Resize(source.count, source.count < old ? source.count : old)) return status;
  }
  for (uint64_t i = 0; i < count; ++i) data[i].Assign(source.data[i]);
  return 0;
}

void ColumnSpecArray::FreeRange(uint64_t first, uint64_t last) {
  for (uint64_t i = first; i <= last && i < count; ++i) {
    data[i].name.Free();
    data[i].defaultValue.SetUndefined();
    data[i].xmlSchemaCollection.Free();
  }
}

TableSpec* TableSpec::Copy() const {
  auto* copy = new (std::nothrow) TableSpec();
  if (copy == nullptr) return nullptr;
  copy->name.Assign(name);
  copy->fullText = fullText;
  // The name's Assign is not asked for a status; a length that differs from the source's counts as
  // a failed copy.
  if (copy->columns.Assign(columns) != 0 || copy->name.length != name.length) {
    delete copy;
    return nullptr;
  }
  return copy;
}

void SqlSchemaCache::Clear() {
  // The cast to signed comes before the subtraction, so an empty array gives -1 and the loop does
  // nothing.
  FreeSchemaCollections(static_cast<int64_t>(xmlSchemaCollections.count) - 1);
  xmlSchemaCollections.Free();
  FreeTableSpecs(static_cast<int64_t>(tables.count) - 1);
  tables.Free();
  FreeIndexSpecs(&indexes, static_cast<int64_t>(indexes.count) - 1);
  indexes.Free();
}

void SqlSchemaCache::FreeSchemaCollections(int64_t last) {
  for (int64_t i = 0; i <= last; ++i) {
    delete xmlSchemaCollections[i];
    xmlSchemaCollections[i] = nullptr;
  }
}

void SqlSchemaCache::FreeTableSpecs(int64_t last) {
  for (int64_t i = 0; i <= last; ++i) {
    delete tables[i];
    tables[i] = nullptr;
  }
}

void SqlSchemaCache::FreeIndexSpecs(TArray<IndexSpec*>* list, int64_t last) {
  for (int64_t i = 0; i <= last; ++i) {
    delete (*list)[i];
    (*list)[i] = nullptr;
  }
}

TableSpec* SqlSchemaCache::FindTable(const BmStr& name) const {
  for (TableSpec* table : tables) {
    if (table != nullptr && SameName(table->name, name)) return table;
  }
  return nullptr;
}

int SqlSchemaCache::AddIndexName(const BmStr& name) {
  auto* index = new (std::nothrow) IndexSpec();
  if (index == nullptr) return 5;
  index->name.Assign(name);
  // The name is checked first, so an index deleted here was never left in the array.
  if (index->name.length != name.length || indexes.Append(index) != 0) {
    delete index;
    return 5;
  }
  return 0;
}

void SizedBuffer::Free() {
  if (buffer != nullptr) BmFreeBuffer(buffer);
  size = 0;
}
