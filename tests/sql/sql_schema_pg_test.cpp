// Schema loading, table synchronisation and catalog preparation on the
// PostgreSQL test server; psql reads the resulting schema and rows on its
// own (information_schema, pg_indexes).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pg_database_fixture.h"
#include "sql/postgres_storage.h"
#include "sql_object_form.h"
#include "sql_test_support.h"
#include "support/log_capture.h"

namespace {

using PgSchemaTest = PgDatabaseTest;

// Prepares forms on a real PostgreSQL database and checks the outcome from two sides: the
// statements DdlOf finds in the log, and the catalog and rows as psql reads them. Tables that
// should already exist are created through PsqlOk before Start, which loads the schema into the
// storage's cache. Calling Start again plays a restart, with the schema read anew from the
// database. Several tests prepare the same form repeatedly, since a second pass must find nothing
// left to alter.
TEST_F(PgSchemaTest, StartUpMakesTheSystemTablesOnce) {
  PsqlOk(
      "CREATE TABLE _x (a int); CREATE TABLE foreign_t (u uuid, j json, v varchar, n "
      "varchar(12) NOT NULL, arr integer[])");
  ScopedLogCapture log;
  PostgresStorage* storage = Start();
  EXPECT_EQ(Columns("(qarso_static_urls)"),
            "path|character varying|255|NO\n"
            "data|bytea||YES");
  EXPECT_EQ(Columns("(qarso_large_fields)"),
            "id|bigint||NO\n"
            "doc_id|bigint||YES\n"
            "doc_url_path|character varying|64|YES\n"
            "data|bytea||YES\n"
            "suffix|character varying|32|YES\n"
            "plain_text|text||YES");
  EXPECT_EQ(Psql("SELECT tc.table_name || ':' || kcu.column_name FROM "
                 "information_schema.table_constraints tc JOIN information_schema.key_column_usage "
                 "kcu ON tc.constraint_name = kcu.constraint_name WHERE tc.constraint_type = "
                 "'PRIMARY KEY' AND tc.table_schema = 'public' ORDER BY 1"),
            "(qarso_large_fields):id\n(qarso_static_urls):path");
  // One statement for each system table; the two tables made beforehand cause none.
  EXPECT_EQ(DdlOf(log).size(), 2u);

  // The foreign table's odd types are cached, not refused.
  const TableSpec* underscore = storage->schemaCache.FindTable(Str("_x"));
  ASSERT_NE(underscore, nullptr);
  // The table _x has a column in the database but is cached without any, unlike foreign_t with its
  // five.
  EXPECT_EQ(underscore->columns.count, 0u);
  const TableSpec* odd = storage->schemaCache.FindTable(Str("foreign_t"));
  ASSERT_NE(odd, nullptr);
  ASSERT_EQ(odd->columns.count, 5u);
  EXPECT_EQ(odd->columns[0].typeCode, kSqlColUnknown);
  EXPECT_EQ(odd->columns[1].typeCode, kSqlColUnknown);
  EXPECT_EQ(odd->columns[2].typeCode, kSqlColLongText);  // varchar without a length
  EXPECT_EQ(odd->columns[3].typeCode, kSqlColBoundedString);
  EXPECT_EQ(odd->columns[3].length, 12u);
  EXPECT_TRUE(odd->columns[3].notNull);
  // For an array the type code is that of its items and isArray carries the rest, so integer[] is
  // kSqlColInt with the flag set.
  EXPECT_EQ(odd->columns[4].typeCode, kSqlColInt);
  EXPECT_TRUE(odd->columns[4].isArray);

  ScopedLogCapture again;
  Start();
  // The system tables are found in the loaded schema, so the second start creates nothing and logs
  // nothing.
  EXPECT_TRUE(DdlOf(again).empty());
  EXPECT_TRUE(again.TextsOf("").empty());
}

// A type with one element of each column kind.
void FillPerson(ObjectForm* person) {
  person->Add(kFormElemInteger, "id");
  person->AddString("name", 50)->indexed = true;
  person->Add(kFormElemString, "photo")->settings.str.binary = true;
  person->Add(kFormElemString, "notes");
  // The date settings choose among three column types: without time it is date, in local time
  // varchar(19), otherwise timestamptz.
  person->Add(kFormElemDate, "born")->settings.date.timeMode = kTimeWithoutTime;
  person->Add(kFormElemDate, "met")->settings.date.localTime = true;
  person->Add(kFormElemDate, "seen");
  // A repeated element becomes a PostgreSQL array, here bigint[], where MS SQL uses an xml column.
  person->Add(kFormElemInteger, "tags")->multiplicity = kFormElemMultiple;
  // The whole record is a single xml column. The indexed elements in it are reached by path,
  // /info/a/x and /info/b, and each gets an index of its own.
  XmFormElem* info = person->Add(kFormElemRecord, "info");
  XmFormElem* a = person->Add(kFormElemRecord, "a", info);
  person->Add(kFormElemString, "x", a)->indexed = true;
  person->Add(kFormElemInteger, "b", info)->indexed = true;
  // Neither the method nor the temp element yields a column, as the expected CREATE TABLE shows.
  person->Add(kFormElemMethod, "Run");
  person->Add(kFormElemString, "scratch")->temp = true;
}

TEST_F(PgSchemaTest, ANewTypeGetsItsTableAndIndexes) {
  ObjectForm person("person");
  FillPerson(&person);
  // The form's flag alone adds the "(ft_extra)" column at the end; no element here has an
  // expression.
  person.form()->hasFtExprs = true;
  PostgresStorage* storage = Start();
  ScopedLogCapture log;
  ASSERT_OK(storage->PrepareCatalogStorage(person.form()));
  std::vector<std::string> ddl = DdlOf(log);
  // The table and three indexes: the plain one on name and one for each indexed element inside
  // info.
  ASSERT_EQ(ddl.size(), 4u);
  EXPECT_EQ(ddl[0],
            "CREATE TABLE \"persons\" (\r\n\"id\" bigint PRIMARY KEY\r\n, \"name\" varchar(50)\r\n"
            ", \"photo\" bytea\r\n, \"notes\" text\r\n, \"born\" date\r\n, \"met\" varchar(19)\r\n"
            ", \"seen\" timestamptz\r\n, \"tags\" bigint[]\r\n, \"info\" xml\r\n"
            ", \"(ft_extra)\" varchar(255)\r\n)");
  EXPECT_EQ(Columns("persons"),
            "id|bigint||NO\nname|character varying|50|YES\nphoto|bytea||YES\nnotes|text||YES\n"
            "born|date||YES\nmet|character varying|19|YES\nseen|timestamp with time zone||YES\n"
            "tags|ARRAY||YES\ninfo|xml||YES\n(ft_extra)|character varying|255|YES");
  // The LIKE filter leaves out the index of the primary key. The definitions are PostgreSQL's own
  // rendering, with its casts and schema name; xpath yields an array, which is why those indexes
  // are gin and the one on name is btree.
  EXPECT_EQ(
      Psql("SELECT indexname || ' ' || indexdef FROM pg_indexes WHERE tablename = 'persons' "
           "AND indexname LIKE 'IX%' ORDER BY indexname"),
      "IX_persons_info_a_x CREATE INDEX \"IX_persons_info_a_x\" ON public.persons USING gin "
      "(((xpath('/info/a/x/text()'::text, info))::text[]))\n"
      "IX_persons_info_b CREATE INDEX \"IX_persons_info_b\" ON public.persons USING gin "
      "(((xpath('/info/b/text()'::text, info))::text[]))\n"
      "IX_persons_name CREATE INDEX \"IX_persons_name\" ON public.persons USING btree (name)");

  // The same form again, in this run and after a restart: nothing to do.
  ScopedLogCapture second;
  // This pass relies on the cache having been updated after the DDL, the next one on the types
  // read back from the database matching those the form asks for.
  ASSERT_OK(storage->PrepareCatalogStorage(person.form()));
  ASSERT_OK(Start()->PrepareCatalogStorage(person.form()));
  EXPECT_TRUE(DdlOf(second).empty());
  EXPECT_TRUE(second.TextsOf("").empty());
}

TEST_F(PgSchemaTest, ExistingRowsGetDefaultsAndColumnsOnlyWiden) {
  // The stored row matters: adding a NOT NULL column to a table with rows fails unless a value is
  // supplied for them.
  PsqlOk(
      "CREATE TABLE persons (id bigint PRIMARY KEY, name varchar(255), code varchar(300), opt "
      "bigint NOT NULL, old text); INSERT INTO persons VALUES (1, 'a', 'b', 5, 'x')");
  ObjectForm person("person");
  person.Add(kFormElemInteger, "id");
  person.AddString("name", 300);
  // Narrower than the existing varchar(300), so the column keeps its 300 and no text can be cut
  // off.
  person.AddString("code", 255);
  person.Add(kFormElemInteger, "opt");  // nullable now
  XmFormElem* on = person.Add(kFormElemBool, "on");
  // The new NOT NULL columns show where the value for old rows comes from: on takes the form's
  // default true, off has none and gets false, n gets 0.
  on->notNull = true;
  on->defaultValue = Str("true");
  person.Add(kFormElemBool, "off")->notNull = true;
  person.Add(kFormElemInteger, "n")->notNull = true;
  // The form does not ask for NOT NULL here, yet parent_id is created that way, with an empty
  // string in the existing row.
  person.AddString("parent_id", 20);
  PostgresStorage* storage = Start();
  ScopedLogCapture log;
  ASSERT_OK(storage->PrepareCatalogStorage(person.form()));
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"SQL table persons: new fields added",
                                                       "SQL table persons: fields modified",
                                                       "SQL table persons: fields deleted"}));
  EXPECT_EQ(Columns("persons"),
            "id|bigint||NO\nname|character varying|300|YES\ncode|character varying|300|YES\n"
            "opt|bigint||YES\nold|text||YES\non|boolean||NO\noff|boolean||NO\nn|bigint||NO\n"
            "parent_id|character varying|20|NO");
  // The brackets tell an empty string from a null: joining with null would give null and print
  // nothing, while the empty string prints []. The dropped element's column old still holds its x.
  EXPECT_EQ(
      Psql("SELECT id, name, code, opt, old, \"on\", off, n, '[' || parent_id || ']' FROM persons"),
      "1|a|b|5|x|t|f|0|[]");

  // After a restart only the column the form lost is reported again.
  ScopedLogCapture again;
  ASSERT_OK(Start()->PrepareCatalogStorage(person.form()));
  EXPECT_TRUE(DdlOf(again).empty());
  // The table still has the column old, so the difference is found at each preparation. The wider
  // code column is not reported, since 255 fits into 300.
  EXPECT_EQ(again.TextsOf(""), std::vector<std::string>{"SQL table persons: fields deleted"});
}

TEST_F(PgSchemaTest, AChangedFormPreparedTwiceInOneRunAltersOnce) {
  PsqlOk("CREATE TABLE persons (id bigint PRIMARY KEY, name varchar(20), opt bigint NOT NULL)");
  ObjectForm person("person");
  person.Add(kFormElemInteger, "id");
  person.AddString("name", 40);         // wider: SET DATA TYPE, it was nullable
  person.Add(kFormElemInteger, "opt");  // nullable now: DROP NOT NULL
  person.AddString("added", 10);        // new: ADD COLUMN
  PostgresStorage* storage = Start();
  ScopedLogCapture log;
  // The log spans both calls. The first must also bring the cached table up to date, or the second
  // would compare with the old columns and send the same changes again.
  ASSERT_OK(storage->PrepareCatalogStorage(person.form()));
  ASSERT_OK(storage->PrepareCatalogStorage(person.form()));
  std::vector<std::string> ddl = DdlOf(log);
  ASSERT_EQ(ddl.size(), 2u) << testing::PrintToString(ddl);
  // New columns go into a statement of their own ahead of the changes, which are gathered in one
  // ALTER TABLE. For opt the type is restated as bigint although only NOT NULL is dropped.
  EXPECT_EQ(ddl[0], "ALTER TABLE \"persons\"\r\nADD COLUMN \"added\" varchar(10)");
  EXPECT_EQ(ddl[1],
            "ALTER TABLE \"persons\"\r\nALTER COLUMN\r\n \"name\" SET DATA TYPE varchar(40),\r\n"
            "ALTER COLUMN\r\n \"opt\" SET DATA TYPE bigint,\r\nALTER COLUMN \"opt\" DROP NOT NULL");
  EXPECT_EQ(Columns("persons"),
            "id|bigint||NO\nname|character varying|40|YES\nopt|bigint||YES\n"
            "added|character varying|10|YES");
}

TEST_F(PgSchemaTest, LongNamesAreFittedInIndexesToo) {
  // PostgreSQL keeps at most 63 bytes of an identifier, so both the 70-letter column name and the
  // index name derived from it have to be shortened.
  std::string long_name(70, 'e');
  ObjectForm item("item");
  item.Add(kFormElemInteger, "id");
  item.AddString(long_name.c_str(), 40)->indexed = true;
  PostgresStorage* storage = Start();
  // Were the full name compared with the stored short one, the column would look new on the second
  // call or after the restart, and adding it again would fail as a duplicate.
  ASSERT_OK(storage->PrepareCatalogStorage(item.form()));
  ASSERT_OK(storage->PrepareCatalogStorage(item.form()));
  ASSERT_OK(Start()->PrepareCatalogStorage(item.form()));
  std::string index =
      Psql("SELECT indexname FROM pg_indexes WHERE tablename = 'items' AND indexname LIKE 'IX%'");
  // IX_items_ and the 70 letters would make 79 bytes; the stored name has exactly 63 and still
  // begins with the table's part.
  EXPECT_EQ(index.size(), 63u) << index;
  EXPECT_EQ(index.rfind("IX_items_eee", 0), 0u);
}

TEST_F(PgSchemaTest, AnIndexedRecordIsRefusedBeforeAnyStatement) {
  ObjectForm item("item");
  item.Add(kFormElemInteger, "id");
  XmFormElem* rec = item.Add(kFormElemRecord, "rec");
  // The flag sits on the record itself and not on an element inside it, which is the case that is
  // refused.
  rec->indexed = true;
  item.Add(kFormElemString, "x", rec);
  PostgresStorage* storage = Start();
  ScopedLogCapture log;
  EXPECT_EQ(storage->PrepareCatalogStorage(item.form()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Record element cannot be indexed");
  // The check comes before the first statement, so a refused form leaves no half-made table
  // behind.
  EXPECT_TRUE(DdlOf(log).empty());
  // The failing path must give its connection back as well; one kept here would stay counted as
  // active.
  EXPECT_EQ(storage->activeConnections.count, 0u);
}

}  // namespace
