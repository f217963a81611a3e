// SQL catalogs and sequences on MS SQL: golden statement text through the
// ADO stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mssql_fixture.h"
#include "sql/sql_catalog.h"
#include "sql/sql_seq.h"
#include "sql_object_form.h"
#include "util/global_settings.h"

namespace {

// Plays a server with a table [persons] whose scripted count decides how the catalog is backed.
// The count is scripted after Start because it is asked only when a test creates the catalog.
class MsSqlCatalogTest : public MsSqlStartedTest {
 protected:
  void SetUp() override {
    XmFormElem* record = catalog_form_.Add(kFormElemRecord, "person");
    record->multiplicity = kFormElemMultiple;
    catalog_form_.Add(kFormElemInteger, "id", record);
    catalog_form_.Add(kFormElemString, "name", record);
    // Version 11 is the first SQL Server with OFFSET ... FETCH, which the expected paging
    // statements use.
    Start("11.0.3000.0");
    // 600 rows: query-backed.
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_I4;
    count.lVal = 600;
    ado_.Answer("SELECT count(*) FROM [persons] WITH (NOLOCK)", OneValue(count));
  }
  // The settings are global to the process; without this the "SQL-NOLOCK" value of one test would
  // reach the next.
  void TearDown() override { GlobalSettings.Clear(); }
  // Unlike Ddl of the base class this keeps queries too, and it moves its own mark, sent_.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (size_t i = sent_; i < ado_.statements.size(); ++i)
      texts.push_back(ado_.statements[i].text);
    sent_ = ado_.statements.size();
    return texts;
  }

  ObjectForm catalog_form_{"persons"};
  size_t sent_ = 0;
};

TEST_F(MsSqlCatalogTest, EnumerationPagesWithNoLock) {
  XmCatalog* made = nullptr;
  ASSERT_OK(storage_.CreateCatalog(nullptr, catalog_form_.form(), &made));
  Ref<SqlCatalog> catalog = Ref<SqlCatalog>::Adopt(static_cast<SqlCatalog*>(made));
  ASSERT_EQ(catalog->mode, 1u);
  // Skips what Start and CreateCatalog sent, so only the enumeration is compared.
  sent_ = ado_.statements.size();
  BmObject* seq = nullptr;
  // Making the enumerator already loads page 0.
  ASSERT_OK(catalog->GetEnumerator(&seq));
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "SELECT [id],[name] FROM [persons] WITH (NOLOCK) ORDER BY [id] ASC OFFSET "
                        "0 ROWS FETCH NEXT 1000 ROWS ONLY"});
  // The stored query keeps its placeholders, because each page fills them in afresh.
  EXPECT_EQ(static_cast<SqlSeq*>(seq)->query.Text(),
            std::string("SELECT [id],[name] FROM [persons] WITH (NOLOCK) ORDER BY [id] ASC OFFSET "
                        "? ROWS FETCH NEXT ? ROWS ONLY"));
  seq->Release();

  (void)GlobalSettings.AppendPair("SQL-NOLOCK", "0");
  // The setting is read at each call, so it affects a catalog that exists already.
  EXPECT_STREQ(catalog->TableText(true).Text(), "[persons]");
}

// The question mark in 'what?' is data and stays. Pages count from 0, so page 3 of 100 rows starts
// at offset 300.
TEST_F(MsSqlCatalogTest, OnlyThePagingPlaceholdersAreFilled) {
  XmCatalog* made = nullptr;
  ASSERT_OK(storage_.CreateCatalog(nullptr, catalog_form_.form(), &made));
  Ref<SqlCatalog> catalog = Ref<SqlCatalog>::Adopt(static_cast<SqlCatalog*>(made));
  Ref<SqlSeq> seq = Ref<SqlSeq>::Adopt(SqlSeq::New(
      &storage_, catalog.get(),
      Str("SELECT [id] FROM [persons] AS t WHERE t.[name] = 'what?' ORDER BY [id] OFFSET ? ROWS "
          "FETCH NEXT ? ROWS ONLY"),
      BmStr(), TArray<uint64_t>(), 100));
  sent_ = ado_.statements.size();
  ASSERT_OK(seq->LoadPage(3));
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "SELECT [id] FROM [persons] AS t WHERE t.[name] = 'what?' ORDER BY [id] "
                        "OFFSET 300 ROWS FETCH NEXT 100 ROWS ONLY"});
}

}  // namespace
