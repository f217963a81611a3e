// The dialect operations: MS SQL through the ADO stand-in, whose scripted
// rows play the server's answers; PostgreSQL on the test server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mssql_fixture.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"
#include "sql_test_support.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

constexpr char kVersionQuery[] = "SELECT serverproperty( 'ProductVersion' )";
constexpr char kSelectiveQuery[] = "exec sys.sp_db_selective_xml_index";
constexpr char kSelectiveOn[] = "exec sys.sp_db_selective_xml_index null, 'on'";
constexpr char kCatalogQuery[] = "SELECT * FROM sys.fulltext_catalogs WHERE name = 'FT_Catalog'";
constexpr char kCreateCatalog[] = "CREATE FULLTEXT CATALOG [FT_Catalog] AS DEFAULT";

// VARIANT_TRUE is -1, so the C++ bool is mapped to the named constants and not assigned directly.
VARIANT Bool(bool on) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// A setting of one test; the settings are cleared afterwards.
struct ScopedSetting {
  // Adds to the settings without clearing them first, so a value already there stays in place.
  ScopedSetting(const char* name, const char* value) {
    (void)GlobalSettings.AppendPair(name, value);
  }
  // Clears every setting and not only its own, so when two of these overlap, the first to end
  // takes the other's value with it.
  ~ScopedSetting() { GlobalSettings.Clear(); }
};

// An MS SQL storage on the stand-in, one connection held.
class MsSqlDialectTest : public testing::Test {
 protected:
  // Called by each test itself and not by SetUp, so that a test can put settings in place before
  // Init reads them.
  void Start() {
    ASSERT_OK(
        storage_.Init(nullptr, kSqlDbMsSql, Str("db01"), Str("app"), BmStr(), BmStr(), BmStr()));
    ASSERT_OK(storage_.AcquireConnection(&connection_));
  }
  // The connection is still null when a test never called Start or Start failed early; then there
  // is nothing to give back.
  void TearDown() override {
    if (connection_ != nullptr) storage_.ReleaseConnection(connection_);
  }
  std::vector<std::string> Statements() const {
    std::vector<std::string> texts;
    for (const FakeAdoStatement& s : ado_.statements) texts.push_back(s.text);
    return texts;
  }

  FakeAdo ado_;
  WithoutSchema<MsSqlStorage> storage_;
  SqlConnObject* connection_ = nullptr;
};

// An external full text value that is present but empty counts as on, just like "1" and "true",
// while "no" leaves the server's own full text in use. The limit accepts hexadecimal, so "0x100"
// gives 256; text that is no number falls back to 2000, but an explicit "0" is kept as 0.
TEST_F(MsSqlDialectTest, InitDialectReadsTheSettings) {
  struct Case {
    const char* external_ft;  // null: absent
    const char* in_limit;
    bool full_text;
    uint32_t limit;
  } cases[] = {
      {nullptr, nullptr, true, 2000}, {"", "0x100", false, 256}, {"1", "x", false, 2000},
      {"true", "300", false, 300},    {"TRUE", "", true, 2000},  {"no", "0", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external_ft != nullptr ? c.external_ft : "(absent)");
    GlobalSettings.Clear();
    // The name is in lower case here and in upper case in the tests below; both spellings reach
    // the same setting.
    if (c.external_ft != nullptr)
      (void)GlobalSettings.AppendPair("mssql-external-ft", c.external_ft);
    if (c.in_limit != nullptr) (void)GlobalSettings.AppendPair("SQL-IN-CLAUSE-LIMIT", c.in_limit);
    // A new storage for each case, so no flag of the previous case can satisfy the checks.
    MsSqlStorage storage;
    ASSERT_OK(storage.InitDialect());
    EXPECT_EQ(storage.sqlFullText, c.full_text);
    EXPECT_EQ(storage.inClauseLimit, c.limit);
    EXPECT_TRUE(storage.isMsSql);
    EXPECT_EQ(storage.tempTableBatchSize, 1000u);
  }
  GlobalSettings.Clear();
}

// Paging starts with version 11 and selective indexes with build 11.0.3000, so 11.0.2100.60 gets
// the first without the second. Paging is turned off by "0" but not by "false". A version that
// cannot be parsed, such as "garbage", counts as an old one: no paging, and the older XML indexes.
TEST_F(MsSqlDialectTest, VersionsSetPagingAndTheXmlIndexStrategy) {
  struct Case {
    const char* version;
    const char* pagination;  // the setting; null: absent
    const char* old_indexes;
    bool paging;
    bool selective;
  } cases[] = {
      {"10.50.1600.1", nullptr, nullptr, false, false},
      {"11.0.2100.60", nullptr, nullptr, true, false},
      {"11.0.2100.60", "0", nullptr, false, false},
      {"11.0.3000.0", nullptr, nullptr, true, true},
      {"15.0.2000.5", "false", nullptr, true, true},
      {"15.0.2000.5", "no", "1", true, false},
      {"9.00.5000.00", nullptr, nullptr, false, false},
      {"garbage", nullptr, nullptr, false, false},
  };
  ScopedSetting external("MSSQL-EXTERNAL-FT", "1");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // This also removes the value set before Start, so the external full text setting is added
    // again for each case.
    GlobalSettings.Clear();
    (void)GlobalSettings.AppendPair("MSSQL-EXTERNAL-FT", "1");
    if (c.pagination != nullptr) (void)GlobalSettings.AppendPair("SQL-PAGINATION", c.pagination);
    if (c.old_indexes != nullptr) {
      (void)GlobalSettings.AppendPair("MSSQL-USE-OLD-XML-INDEXES", c.old_indexes);
    }
    ado_.Answer(kVersionQuery, OneValue(FakeAdoBstr(c.version)));
    ado_.Answer(kSelectiveQuery, OneValue(Bool(true)));
    // One storage serves all the cases, so the four flags are reset; otherwise a value left by the
    // previous case could pass for a new result.
    storage_.usePagination = storage_.useSelectiveXmlIndexes = false;
    storage_.useXmlSchemas = storage_.useXmlIndexes = false;
    ScopedLogCapture log;
    ASSERT_OK(storage_.CheckServerVersion(connection_));
    EXPECT_STREQ(storage_.serverVersion.Text(), c.version);
    EXPECT_EQ(log.TextsOf(""),
              std::vector<std::string>{std::string("MS SQL Server version: ") + c.version});
    EXPECT_EQ(storage_.usePagination, c.paging);
    EXPECT_EQ(storage_.useSelectiveXmlIndexes, c.selective);
    // The two strategies exclude each other: schemas and ordinary XML indexes are used exactly
    // when selective indexes are not.
    EXPECT_EQ(storage_.useXmlSchemas, !c.selective);
    EXPECT_EQ(storage_.useXmlIndexes, !c.selective);
  }
}

TEST_F(MsSqlDialectTest, SelectiveIndexesAreSwitchedOnWhenReportedOff) {
  // An empty value is enough to count as external full text, which keeps the catalog statements
  // out of the lists compared below.
  ScopedSetting external("MSSQL-EXTERNAL-FT", "");
  Start();
  ado_.Answer(kVersionQuery, OneValue(FakeAdoBstr("11.0.3000.0")));
  ado_.Answer(kSelectiveQuery, OneValue(Bool(false)));
  ASSERT_OK(storage_.CheckServerVersion(connection_));
  // The switching statement is sent only after the server has answered that the feature is off.
  EXPECT_EQ(Statements(), (std::vector<std::string>{kVersionQuery, kSelectiveQuery, kSelectiveOn}));

  ado_.statements.clear();
  // Only this answer changes; the version scripted above is still served on the second call.
  ado_.Answer(kSelectiveQuery, OneValue(Bool(true)));
  ASSERT_OK(storage_.CheckServerVersion(connection_));
  EXPECT_EQ(Statements(), (std::vector<std::string>{kVersionQuery, kSelectiveQuery}));
}

TEST_F(MsSqlDialectTest, AnUnreadableVersionChangesNothing) {
  Start();  // the server's own full text: a catalog would be made next
  ScopedLogCapture log;
  // Without a version the call fails before any further query. This differs from an odd version
  // text, which still selects the older XML indexes.
  EXPECT_NE(storage_.CheckServerVersion(connection_), 0);  // no rows scripted
  EXPECT_FALSE(storage_.usePagination);
  EXPECT_FALSE(storage_.useXmlIndexes);
  EXPECT_FALSE(storage_.useSelectiveXmlIndexes);
  EXPECT_EQ(Statements(), std::vector<std::string>{kVersionQuery});
  EXPECT_TRUE(log.TextsOf("").empty());
}

TEST_F(MsSqlDialectTest, TheDefaultFullTextCatalogIsCreatedWhenMissing) {
  Start();
  ASSERT_TRUE(storage_.sqlFullText);
  // A version below 11 keeps the selective index statements out, so only the catalog statements
  // follow the version query.
  ado_.Answer(kVersionQuery, OneValue(FakeAdoBstr("10.50.1600.1")));
  ASSERT_OK(storage_.CheckServerVersion(connection_));
  // No rows are scripted for the catalog query, and that empty answer is what makes the storage
  // create the catalog.
  EXPECT_EQ(Statements(), (std::vector<std::string>{kVersionQuery, kCatalogQuery, kCreateCatalog}));

  ado_.statements.clear();
  FakeAdoRows catalog;
  catalog.columns = {"name"};
  catalog.rows.push_back({FakeAdoBstr("FT_Catalog")});
  ado_.Answer(kCatalogQuery, std::move(catalog));
  ASSERT_OK(storage_.CheckServerVersion(connection_));
  EXPECT_EQ(Statements(), (std::vector<std::string>{kVersionQuery, kCatalogQuery}));

  ado_.statements.clear();
  // The name is read at the time of the call, so a setting added after Start still takes effect.
  // Its quote is doubled inside the string literal but stays single inside the square brackets.
  ScopedSetting name("SQL-FT-CATALOG-NAME", "Docs'FT");
  ASSERT_OK(storage_.EnsureFullTextCatalog(connection_));
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{"SELECT * FROM sys.fulltext_catalogs WHERE name = 'Docs''FT'",
                                      "CREATE FULLTEXT CATALOG [Docs'FT] AS DEFAULT"}));
}

TEST_F(MsSqlDialectTest, FullTextTablesAreMarkedInTheCache) {
  Start();
  // "orders" and "Orders" differ only in case, to show that a returned name marks only the table
  // spelled exactly the same.
  for (const char* name : {"orders", "Orders", "notes"}) {
    auto* table = new TableSpec();
    table->name = Str(name);
    ASSERT_OK(storage_.schemaCache.tables.Append(table));
  }
  FakeAdoRows rows;
  rows.columns = {"name"};
  rows.rows.push_back({FakeAdoBstr("orders")});
  // A name that is not in the cache must be passed over without failing the call or stopping the
  // rows after it.
  rows.rows.push_back({FakeAdoBstr("unknown")});
  rows.rows.push_back({FakeAdoBstr("notes")});
  ado_.Answer(
      "SELECT t.name FROM sys.tables t INNER JOIN sys.fulltext_indexes fi ON t.[object_id] = "
      "fi.[object_id]",
      std::move(rows));
  ASSERT_OK(storage_.ListFullTextTables(connection_, &storage_.schemaCache));
  const auto& tables = storage_.schemaCache.tables;
  EXPECT_TRUE(tables[0]->fullText);
  EXPECT_FALSE(tables[1]->fullText);
  EXPECT_TRUE(tables[2]->fullText);
}

TEST(PgDialectTest, TheIndexListHoldsAnIndexMadeWithPsql) {
  PgServer server;
  SKIP_WITHOUT_PG(server);
  // The table lives in the shared "postgres" database and is not dropped at the end, so a leftover
  // from an earlier run is removed first.
  std::string made = RunPsql(server, "postgres",
                             "DROP TABLE IF EXISTS dialect_idx; CREATE TABLE dialect_idx (a "
                             "int, b text); CREATE INDEX ix_dialect_idx_b ON dialect_idx (b);");
  // RunPsql hands back psql's output as text, so a failure is recognised by the word in it.
  ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
  PostgresStorage storage;
  ASSERT_OK(InitPgStorage(&storage, server, "postgres"));
  SqlConnObject* connection = nullptr;
  ASSERT_OK(storage.AcquireConnection(&connection));
  SqlSchemaCache cache;
  ASSERT_OK(storage.ListTableIndexes(connection, &cache));
  storage.ReleaseConnection(connection);
  bool found = false;
  for (const IndexSpec* index : cache.indexes) {
    // The loop doesn't stop at a match, because the list is to hold names only, without table or
    // columns, for every index in the database.
    found = found || std::string(index->name.Text()) == "ix_dialect_idx_b";
    EXPECT_TRUE(index->table.IsEmpty());
    EXPECT_EQ(index->columns.count, 0u);
  }
  EXPECT_TRUE(found);
}

// Absent, negative, unreadable and too large values all give 0; 99999999999 doesn't fit the 32-bit
// field. MS SQL falls back to 2000 instead.
TEST(PgDialectTest, TheInClauseLimitIsTheOperatorsChoice) {
  const struct {
    const char* in_limit;  // null: absent
    uint32_t limit;
  } cases[] = {{nullptr, 0}, {"300", 300}, {"0", 0}, {"-5", 0}, {"x", 0}, {"99999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_limit != nullptr ? c.in_limit : "(absent)");
    GlobalSettings.Clear();
    if (c.in_limit != nullptr) (void)GlobalSettings.AppendPair("SQL-IN-CLAUSE-LIMIT", c.in_limit);
    PostgresStorage storage;
    ASSERT_OK(storage.InitDialect());
    EXPECT_EQ(storage.inClauseLimit, c.limit);
  }
  GlobalSettings.Clear();
}

}  // namespace
