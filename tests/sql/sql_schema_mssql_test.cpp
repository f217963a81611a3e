// Schema loading, synchronisation and catalog preparation on MS SQL: the
// DDL is golden text, sent to the ADO stand-in whose scripted rows play
// the server's catalog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mssql_fixture.h"
#include "sql/ms_sql_storage.h"
#include "sql_object_form.h"
#include "sql_test_support.h"
#include "support/log_capture.h"

namespace {

using MsSqlSchemaTest = MsSqlStartedTest;

// Lets the MS SQL storage prepare forms built in code and compares the statements it sent with
// golden text, order included. The version passed to Start decides the kind of XML index:
// 11.0.3000.0 gets selective ones, 10.50.1600.1 gets primary and secondary ones with a schema
// collection. Start itself creates the system tables, so the tests that prepare a form call Ddl()
// once beforehand to discard those statements. Differences from an existing table are played by
// putting a TableSpec into the storage's schema cache.
TEST_F(MsSqlSchemaTest, StartUpCreatesTheSystemTablesWithTheirKeys) {
  Start("11.0.3000.0");
  EXPECT_EQ(Ddl(), (std::vector<std::string>{
                       "CREATE TABLE [(qarso_static_urls)] (\r\n[path] varchar(255)\r\n, [data] "
                       "varbinary(MAX)\r\n, CONSTRAINT [PK_qarso_static_urls] PRIMARY KEY "
                       "CLUSTERED ([path] ),\r\n)",
                       "CREATE TABLE [(qarso_large_fields)] (\r\n[id] bigint\r\n, [doc_id] "
                       "bigint\r\n, [doc_url_path] varchar(64)\r\n, [data] varbinary(MAX)\r\n, "
                       "[suffix] varchar(32)\r\n, [plain_text] varchar(MAX)\r\n, CONSTRAINT "
                       "[PK_qarso_large_fields] PRIMARY KEY NONCLUSTERED ([id] ),\r\n)",
                       "CREATE FULLTEXT INDEX ON [(qarso_large_fields)] (\r\n[data] TYPE COLUMN "
                       "[suffix],\r\n[plain_text])\r\nKEY INDEX [PK_qarso_large_fields]",
                   }));
}

TEST_F(MsSqlSchemaTest, ANewTypeWithSelectiveXmlIndexes) {
  Start("11.0.3000.0");
  (void)Ddl();
  ObjectForm person("person");
  // The id column becomes the clustered primary key, so marking it indexed adds no further index.
  person.Add(kFormElemInteger, "id")->indexed = true;
  person.AddString("name", 50)->indexed = true;
  person.Add(kFormElemString, "photo")->settings.str.binary = true;
  // A repeated element is stored as xml whatever its own type. The integers of tags stay out of
  // the full-text index, whereas the repeated strings of codes are in it.
  person.Add(kFormElemInteger, "tags")->multiplicity = kFormElemMultiple;
  XmFormElem* codes = person.AddString("codes", 10);
  codes->multiplicity = kFormElemMultiple;
  // An indexed repeated element first gets an UPDATE that wraps stored values in a root element,
  // then its index. The WHERE clause passes over nulls and values that already start with <root>,
  // so running it again does not wrap twice.
  codes->indexed = true;
  XmFormElem* info = person.Add(kFormElemRecord, "info");
  // Indexed elements inside one record share a single index on the record's column, with one
  // numbered path each: p0 for x and p1 for b.
  person.Add(kFormElemString, "x", info)->indexed = true;
  person.Add(kFormElemInteger, "b", info)->indexed = true;
  ASSERT_OK(storage_.PrepareCatalogStorage(person.form()));
  EXPECT_EQ(Ddl(),
            (std::vector<std::string>{
                "CREATE TABLE [persons] (\r\n[id] bigint\r\n, [name] varchar(50)\r\n, [photo] "
                "varbinary(MAX)\r\n, [tags] xml\r\n, [codes] xml\r\n, [info] xml\r\n, CONSTRAINT "
                "[PK_persons] PRIMARY KEY CLUSTERED ([id] ),\r\n)",
                "CREATE FULLTEXT INDEX ON [persons] (\r\n[name],\r\n[photo],\r\n[codes],\r\n"
                "[info])\r\nKEY INDEX [PK_persons]",
                "CREATE INDEX [IX_persons_name] ON [persons]\r\n( [name] ASC )",
                "UPDATE [persons] SET [codes] = '<root>' + cast([codes] as varchar(max)) + "
                "'</root>' WHERE [codes] is not null AND cast([codes] as varchar(max)) not like "
                "'<root>%'",
                "CREATE SELECTIVE XML INDEX [IX_persons_codes] ON [persons]\r\n( [codes] )\r\n"
                "FOR (p0='/codes')",
                "CREATE SELECTIVE XML INDEX [SXI_persons_info] ON [persons]\r\n( [info] )\r\n"
                "FOR (p0='/info/x',p1='/info/b')",
            }));
}

TEST_F(MsSqlSchemaTest, ClassicXmlIndexesComeWithASchemaCollection) {
  Start("10.50.1600.1");
  (void)Ddl();
  ObjectForm person("person");
  person.Add(kFormElemInteger, "id");
  XmFormElem* info = person.Add(kFormElemRecord, "info");
  // One indexed element inside is enough to give info a typed column and indexes; plain has none
  // and stays untyped xml.
  person.Add(kFormElemString, "x", info)->indexed = true;
  XmFormElem* plain = person.Add(kFormElemRecord, "plain");
  person.Add(kFormElemString, "y", plain);
  ScopedLogCapture log;
  ASSERT_OK(storage_.PrepareCatalogStorage(person.form()));
  std::vector<std::string> ddl = Ddl();
  // The order matters to the server: the collection must exist before the table whose column type
  // names it, and the primary XML index before the PATH and PROPERTY indexes built on it.
  ASSERT_EQ(ddl.size(), 6u);
  EXPECT_EQ(ddl[0].rfind("CREATE XML SCHEMA COLLECTION XmlSchema_person_info AS '<", 0), 0u)
      << ddl[0];
  EXPECT_NE(ddl[1].find(", [info] xml(XmlSchema_person_info)\r\n, [plain] xml\r\n"),
            std::string::npos)
      << ddl[1];
  EXPECT_EQ(ddl[2].rfind("CREATE FULLTEXT INDEX ON [persons]", 0), 0u);
  // These index names use the singular type name, IX_person_info, while the table is persons.
  EXPECT_EQ(ddl[3], "CREATE PRIMARY XML INDEX [IX_person_info] ON [persons]\r\n( [info] )");
  EXPECT_EQ(ddl[4],
            "CREATE XML INDEX [IX_person_info_PATH] ON [persons]([info]) USING XML INDEX "
            "IX_person_info FOR PATH");
  EXPECT_EQ(ddl[5],
            "CREATE XML INDEX [IX_person_info_PROP] ON [persons]([info]) USING XML INDEX "
            "IX_person_info FOR PROPERTY");
  std::vector<std::string> lines = log.TextsOf("");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "XML schema added: persons info"), lines.end());
}

TEST_F(MsSqlSchemaTest, ChangedColumnsAreAlteredAndBackInTheFullTextIndex) {
  Start("11.0.3000.0");
  // Stands for a table that already exists, so preparation compares the form with these columns
  // and sends ALTER statements instead of CREATE TABLE.
  auto* cached = new TableSpec();
  cached->name = Str("persons");
  cached->fullText = true;
  // Each row is one case against the form below: id fits, name grows from 255 to 300, code would
  // grow too but is indexed, born fits a date without time, n loses NOT NULL, and gone has no
  // element any more.
  const struct {
    const char* name;
    uint32_t type;
    uint32_t length;
    bool not_null;
  } columns[] = {{"id", kSqlColBigInt, 0, true},
                 {"name", kSqlColBoundedString, 255, false},
                 {"code", kSqlColBoundedString, 255, false},
                 {"born", kSqlColDateTime, 0, false},
                 {"n", kSqlColBigInt, 0, true},
                 {"gone", kSqlColInt, 0, false}};
  for (const auto& c : columns) {
    ColumnSpec column;
    column.name = Str(c.name);
    column.typeCode = c.type;
    column.length = c.length;
    column.notNull = c.not_null;
    ASSERT_OK(cached->columns.Append(column));
  }
  ASSERT_OK(storage_.schemaCache.tables.Append(cached));
  (void)Ddl();
  ObjectForm person("person");
  person.Add(kFormElemInteger, "id");
  person.AddString("name", 300);
  XmFormElem* code = person.AddString("code", 300);
  code->indexed = true;  // an indexed column keeps its length on MS SQL
  person.Add(kFormElemDate, "born")->settings.date.timeMode = kTimeWithoutTime;
  person.Add(kFormElemInteger, "n");  // nullable now
  // A new NOT NULL column needs a value for the rows already there, hence the DEFAULT(0) in the
  // expected text.
  person.Add(kFormElemInteger, "count")->notNull = true;
  ScopedLogCapture log;
  ASSERT_OK(storage_.PrepareCatalogStorage(person.form()));
  // SQL Server does not alter a column that is part of a full-text index, so name is taken out
  // before the change and put back after it. The bigint column n is altered in the same batch
  // without that detour.
  EXPECT_EQ(Ddl(), (std::vector<std::string>{
                       "ALTER TABLE [persons] ADD\r\n[count] bigint NOT NULL DEFAULT(0)",
                       "ALTER FULLTEXT INDEX ON [persons] DROP ([name])",
                       "ALTER TABLE [persons] ALTER COLUMN\r\n [name] varchar(300)\r\n"
                       "ALTER TABLE [persons] ALTER COLUMN\r\n [n] bigint\r\n",
                       "ALTER FULLTEXT INDEX ON [persons] ADD ([name])",
                       "CREATE INDEX [IX_persons_code] ON [persons]\r\n( [code] ASC )",
                   }));
  // A column missing from the form is only reported: no DROP COLUMN is among the statements, so
  // its data stays.
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"SQL table persons: new fields added",
                                                       "SQL table persons: fields modified",
                                                       "SQL table persons: fields deleted"}));
}

TEST_F(MsSqlSchemaTest, NamesOfTypesAndCollections) {
  // A y after a consonant becomes ies and returns to y, while day, key and survey just take an s.
  // Singularizing an es plural removes only the s, so boxes gives boxe; the way back need not
  // reach the original name.
  const struct {
    const char* name;
    const char* plural;
    const char* singular;
  } cases[] = {{"company", "companies", "company"},
               {"day", "days", "day"},
               {"key", "keys", "key"},
               {"survey", "surveys", "survey"},
               {"box", "boxes", "boxe"},
               {"match", "matches", "matche"},
               {"class", "classes", "classe"},
               {"person", "persons", "person"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmStr plural = PluralizeName(Str(c.name));
    EXPECT_STREQ(plural.Text(), c.plural);
    EXPECT_STREQ(SingularizeName(plural).Text(), c.singular);
  }
  // The collection name takes the table's plural name and uses its singular: companies and info
  // give XmlSchema_company_info.
  EXPECT_STREQ(XmlSchemaCollectionName(Str("companies"), Str("info")).Text(),
               "XmlSchema_company_info");
}

}  // namespace
