// A page script's XQuery over a catalog kept in an ADO database, through
// the real script engine, the application's XQuery, the XQuery engine's
// planner and the shared SQL translation: the recording ADO model sees the
// one SELECT, serves its rows, and the script reads the records that pass
// the test left for memory, in the server's order.
#include <memory>
#include <string>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "app/app_query_hooks.h"
#include "app/app_script_fixture.h"
#include "elements/elem_script_hooks.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "sql/sql_xq_translation.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "xquery/xq_catalog_planner.h"
#include "xquery/xq_entry.h"

namespace {

constexpr char kQueryPerson[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <name TYPE="string"/>
</person></QARSO-FORM>)";

class AdoScriptXQueryTest : public AppScriptTest {
 protected:
  void SetUp() override {
    AppScriptTest::SetUp();
    saved_query_ = GetAppQueryHooks();
    ObjectModel = true;
    // The XQuery engine's own entries, as its start-up sets them in the program.
    GetAppQueryHooks().exec_xquery = &ExecXQueryLocal;
    GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalFlworOverSqlSeq;
    db_ = Db("data");
    provider_ = std::make_unique<XmSqlStorageProvider>(db_, kSqlDialectMsSql);
    provider_->connectionString = BmStr::FromText("Provider=x;");
    db_->ownStorage = provider_.get();
    // More than 500 rows: the catalog asks the server for every query.
    Rows("SELECT count(*) FROM [persons] WITH (NOLOCK)", {""}, {{FakeAdoInt64(501)}});
    dir_.WriteFile("person.xmd", kQueryPerson);
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl("person.xmd"), nullptr, &form));
    ASSERT_OK(db_->AddObjectType(form));
    form->Release();
    ado_.statements.clear();
  }
  void TearDown() override {
    for (ObjectTypeEntry* type : db_->objectTypes) type->provider = nullptr;
    db_->ownStorage = nullptr;
    GetSqlXqHooks() = SqlXqHooks();
    GetAppQueryHooks() = saved_query_;
    AppScriptTest::TearDown();
    provider_.reset();
    EXPECT_TRUE(ado_.AllReleased());
  }
  void Rows(const std::string& sql, std::vector<std::string> columns,
            std::vector<std::vector<VARIANT>> rows) {
    FakeAdoRows answer;
    answer.columns = std::move(columns);
    answer.rows = std::move(rows);
    ado_.Answer(sql, std::move(answer));
  }

  FakeAdo ado_;
  std::unique_ptr<XmSqlStorageProvider> provider_;
  XmDb* db_ = nullptr;
  AppQueryHooks saved_query_;
};

TEST_F(AdoScriptXQueryTest, AScriptQueryIsOneStatementAndTheRestInMemory) {
  const std::string sql =
      "SELECT t.[id],t.[name] FROM [persons] t WITH (NOLOCK) WHERE ( t.[name] <> 'O''Neil' OR "
      "t.[name] IS NULL ) ORDER BY t.[name] DESC";
  Rows(sql, {"id", "name"},
       {{FakeAdoInt64(4), FakeAdoBstr("Dan")},
        {FakeAdoInt64(3), FakeAdoBstr("Cid")},
        {FakeAdoInt64(2), FakeAdoBstr("Ann")},
        {FakeAdoInt64(1), FakeAdoBstr("Al")}});
  const std::string query =
      "for $e in persons where $e/name != 'O''Neil' and contains($e/name, 'n') "
      "order by $e/name descending return $e";
  ScopedLogCapture log;
  EXPECT_EQ(Eval("var r = XQuery(\"" + query +
                 "\"); var out = ''; "
                 "for (var i = 0; i < r.length; i++) out += r[i].id + ' ' + r[i].name + '|'; "
                 "return out;"),
            "4 Dan|2 Ann|");
  std::vector<std::string> sent;
  for (const FakeAdoStatement& statement : ado_.statements) sent.push_back(statement.text);
  EXPECT_EQ(sent, std::vector<std::string>{sql});
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{
                                 "WARNING: XQuery cannot be fully optimized for SQL:  " + query});
}

}  // namespace
