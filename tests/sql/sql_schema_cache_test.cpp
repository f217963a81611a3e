// The schema records: copies own their texts, shrinking frees, and a
// failed allocation leaves an array as it was.
#include "sql/sql_schema_cache.h"

#include <gtest/gtest.h>

#include "sql_test_support.h"
#include "support/alloc_fault.h"

namespace {

// Checks that schema records own their data by comparing text pointers as well as contents.
// NamedColumn fills a record with two plain strings and a default value, so a shallow copy of any
// of them could be noticed. The tests then grow, assign and empty column arrays, make an
// allocation fail, and look up, copy and clear whole tables in the cache.
ColumnSpec NamedColumn(const char* name, const char* default_text) {
  ColumnSpec column;
  column.name = Str(name);
  column.typeCode = kSqlColBoundedString;
  column.length = 40;
  column.notNull = true;
  column.defaultValue.SetText(default_text);
  column.xmlSchemaCollection = Str("x");
  return column;
}

TEST(ColumnSpecArrayTest, SetCountAppendAndAssign) {
  ColumnSpecArray columns;
  ASSERT_OK(columns.Append(NamedColumn("a", "one")));
  // The source lies in the very storage that growing may move, so Append must not read it after
  // the old block is gone. The text "one" in columns[1] shows that the copy survived.
  ASSERT_OK(columns.Append(columns[0]));  // a record of the array itself
  // Growing by count adds a blank record: empty name, undefined default value, type code 0.
  ASSERT_OK(columns.SetCount(3));
  EXPECT_STREQ(columns[1].defaultValue.text.Text(), "one");
  EXPECT_TRUE(columns[2].name.IsEmpty());
  EXPECT_EQ(columns[2].defaultValue.kind, kKindUndefined);
  EXPECT_EQ(columns[2].typeCode, 0u);

  ColumnSpecArray copy;
  ASSERT_OK(copy.Assign(columns));
  ASSERT_EQ(copy.count, 3u);
  // Equal texts at different addresses show that Assign copied the string instead of sharing it.
  EXPECT_NE(copy[0].name.data, columns[0].name.data);
  EXPECT_STREQ(copy[0].xmlSchemaCollection.Text(), "x");
  EXPECT_TRUE(copy[0].notNull);
  EXPECT_EQ(copy[0].length, 40u);

  ColumnSpecArray shorter;
  ASSERT_OK(shorter.Append(NamedColumn("z", "zz")));
  // The target shrinks from three records to one, and the former contents must not show through.
  ASSERT_OK(copy.Assign(shorter));
  ASSERT_EQ(copy.count, 1u);
  EXPECT_STREQ(copy[0].name.Text(), "z");

  ASSERT_OK(columns.SetCount(0));
  EXPECT_EQ(columns.count, 0u);
  // A count of 0 gives up the block itself, so data is null and not just unused.
  EXPECT_EQ(columns.data, nullptr);
}

TEST(ColumnSpecArrayTest, AFailedGrowthLeavesTheArray) {
  ColumnSpecArray columns;
  ASSERT_OK(columns.Append(NamedColumn("a", "one")));
  // Built before the fault is armed, so that the only allocation meant to fail is the array's own.
  ColumnSpec extra = NamedColumn("b", "two");
  {
    // Growing from one record to two needs this many bytes and growing to four needs more. Both
    // calls must report 5 and leave count and contents as they were.
    ScopedAllocFault fault(sizeof(ColumnSpec) * 2);
    EXPECT_EQ(columns.Append(extra), 5);
    EXPECT_EQ(columns.SetCount(4), 5);
  }
  ASSERT_EQ(columns.count, 1u);
  EXPECT_STREQ(columns[0].name.Text(), "a");
}

TEST(SqlSchemaCacheTest, TablesAreFoundByExactNameAndCopiedDeeply) {
  SqlSchemaCache cache;
  // The names differ only in case or by one letter, so a lookup that ignored case or matched a
  // prefix would return the wrong table.
  for (const char* name : {"Orders", "orders", "order"}) {
    auto* table = new TableSpec();
    table->name = Str(name);
    ASSERT_OK(table->columns.Append(NamedColumn("id", "0")));
    ASSERT_OK(cache.tables.Append(table));
  }
  cache.tables[1]->fullText = true;
  EXPECT_EQ(cache.FindTable(Str("orders")), cache.tables[1]);
  EXPECT_EQ(cache.FindTable(Str("ORDERS")), nullptr);
  EXPECT_EQ(cache.FindTable(Str("orde")), nullptr);

  TableSpec* copy = cache.tables[1]->Copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->fullText);
  ASSERT_EQ(copy->columns.count, 1u);
  EXPECT_NE(copy->columns[0].defaultValue.text.data,
            cache.tables[1]->columns[0].defaultValue.text.data);
  // The copy joins the tables it was made from, so Clear has to release both; a text shared
  // between them would be released twice.
  ASSERT_OK(cache.tables.Append(copy));

  ASSERT_OK(cache.AddIndexName(Str("IX_orders_name")));
  auto* collection = new SqlSchemaCollection();
  collection->name = Str("XmlSchema_orders");
  ASSERT_OK(cache.xmlSchemaCollections.Append(collection));
  cache.Clear();
  EXPECT_EQ(cache.tables.count, 0u);
  EXPECT_EQ(cache.indexes.count, 0u);
  EXPECT_EQ(cache.xmlSchemaCollections.count, 0u);
}

}  // namespace
