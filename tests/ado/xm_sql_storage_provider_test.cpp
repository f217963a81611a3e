/*
 * Opens SQL storage providers through CreateXmSqlStorageProvider against a recording ADO model and
 * checks the effects of opening: the connection text, the error raised on failure, and the first
 * statements run on the new connection. The fixture holds the open provider in provider_, so a
 * test that opens several in turn deletes one before the next. A successful opening also sets the
 * global ForceDecimal, which has to be reset before it can be checked again.
 */
#include "ado/xm_sql_storage_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ado_test_support.h"
#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "support/fake_ado.h"
#include "support/fake_ui_texts.h"
#include "util/xml_writer.h"

namespace {

class ProviderTest : public testing::Test {
 protected:
  // The provider has to go first, since the ADO objects it still holds would make AllReleased
  // fail.
  void TearDown() override {
    if (provider_ != nullptr) delete provider_;
    ForceDecimal = false;
    EXPECT_TRUE(ado_.AllReleased());
  }
  int Create(uint32_t dialect, const char* server, const char* database, const char* options) {
    return CreateXmSqlStorageProvider(nullptr, dialect, Str(server), Str(database), Str(options),
                                      &provider_);
  }
  // The first n statements (the fixed tables' run follows the catalog's).
  std::vector<std::string> Statements(size_t n = 2) const {
    // The prefix tells how a statement ran, so a probe through Recordset.Open is not mistaken for
    // a change through Connection.Execute.
    std::vector<std::string> texts;
    for (const auto& run : ado_.statements) {
      if (texts.size() < n) texts.push_back(run.via + " " + run.text);
    }
    return texts;
  }

  FakeAdo ado_;
  XmSqlStorageProvider* provider_ = nullptr;
};

// An empty server or database adds no keyword. A Server already in the options stays, and the
// argument's one follows it. A value with a semicolon is put in quotes.
TEST_F(ProviderTest, ConnectionTextIsTheOptionsThenServerAndDatabase) {
  const struct {
    const char* server;
    const char* database;
    const char* options;
    const char* text;
  } cases[] = {
      {"s", "d", "a=1;b=2", "a=1;b=2;Server=s;Database=d;"},
      {"s", "", "Provider=SQLOLEDB;Server=other", "Provider=SQLOLEDB;Server=other;Server=s;"},
      {"", "", "Provider=OraOLEDB.Oracle;Data Source=x", "Provider=OraOLEDB.Oracle;Data Source=x;"},
      // A value that would add keywords stays one value.
      {"s;Password=x", "d", "a=1", "a=1;Server=\"s;Password=x\";Database=d;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_OK(Create(kSqlDialectOracle, c.server, c.database, c.options));
    EXPECT_EQ(Std(provider_->connectionString), c.text);
    EXPECT_EQ(ado_.connection_texts.back(), c.text);
    EXPECT_TRUE(ForceDecimal);  // opened: decimal ids from now on
    delete provider_;
    provider_ = nullptr;
    ForceDecimal = false;
  }
  ado_.connection_texts.clear();
  // "junk" is no key=value pair, so the opening fails with status 8 before a connection is made.
  EXPECT_EQ(Create(kSqlDialectMsSql, "s", "d", "junk"), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid connection options");
  EXPECT_EQ(provider_, nullptr);
  EXPECT_TRUE(ado_.connection_texts.empty());
  EXPECT_FALSE(ForceDecimal);
}

TEST_F(ProviderTest, AFailingOpenIsTheUserErrorWithTheFailureInside) {
  FakeUiTexts texts(std::map<std::string, std::string>{
      {"errors.unable_to_open_sql_db", "Unable to open the SQL database"}});
  ScopedUiTexts scope(&texts);
  ado_.open_error = "Login failed for user 'svc'.";
  EXPECT_EQ(Create(kSqlDialectMsSql, "s", "d", "Provider=SQLOLEDB"), 8);
  EXPECT_EQ(provider_, nullptr);
  EXPECT_FALSE(ForceDecimal);
  // The outer error carries the translated text for the user; the provider's own message survives
  // as the inner error.
  BmErrorInfo* error = GetThreadError(8);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(Std(error->message), "Unable to open the SQL database");
  EXPECT_TRUE(error->user_error);
  ASSERT_NE(error->inner, nullptr);
  EXPECT_EQ(Std(error->inner->message), "Login failed for user 'svc'.");
  EXPECT_TRUE(ado_.statements.empty());
}

TEST_F(ProviderTest, TheFullTextCatalogIsMadeOnceOnMsSqlOnly) {
  const std::string probe = "SELECT * FROM sys.fulltext_catalogs WHERE name = '";
  ASSERT_OK(Create(kSqlDialectMsSql, "s", "d", "Provider=SQLOLEDB"));
  // The probe has no scripted rows, so the catalog counts as missing and is created.
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{
                "Recordset.Open " + probe + "FT_Catalog'",
                "Connection.Execute CREATE FULLTEXT CATALOG [FT_Catalog] AS DEFAULT"}));
  delete provider_;
  provider_ = nullptr;

  ScopedSettings settings({std::make_pair("sql-ft-catalog-name", "Docs")});
  FakeAdoRows existing;
  existing.columns = {"name"};
  existing.rows.push_back({FakeAdoBstr("Docs")});
  ado_.Answer(probe + "Docs'", std::move(existing));
  ado_.statements.clear();
  ASSERT_OK(Create(kSqlDialectMsSql, "s", "d", "Provider=SQLOLEDB"));
  EXPECT_EQ(Statements(1), std::vector<std::string>{"Recordset.Open " + probe + "Docs'"});
  // The second statement already belongs to the fixed tables' check, so no CREATE followed the
  // probe that found Docs.
  EXPECT_NE(Statements(2)[1].find("INFORMATION_SCHEMA.COLUMNS"), std::string::npos);
  delete provider_;
  provider_ = nullptr;

  ado_.statements.clear();
  ASSERT_OK(Create(kSqlDialectOracle, "s", "d", "Provider=OraOLEDB.Oracle"));
  for (const auto& run : ado_.statements) {
    EXPECT_EQ(run.text.find("sys."), std::string::npos) << run.text;  // no MS SQL catalog views
  }
  delete provider_;
  provider_ = nullptr;

  // A failing creation fails the opening with its status.
  ado_.failing["CREATE FULLTEXT CATALOG [FT_Catalog] AS DEFAULT"] = "no full-text here";
  // The scoped setting is still in force and names Docs, which the model reports as existing.
  // Clearing it brings back the default FT_Catalog, so the failing CREATE is reached.
  GlobalSettings.Clear();
  EXPECT_EQ(Create(kSqlDialectMsSql, "s", "d", "Provider=SQLOLEDB"), 8);
  EXPECT_EQ(provider_, nullptr);
}

}  // namespace
