// An application whose configuration names an "mssql" storage on the ADO
// layer starts through the application's own storage set-up with the
// program's registrations: its database gets the ADO provider, and a
// script's RunSql reaches the (fake) server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ado/xm_sql_storage_provider.h"
#include "app/app_fixture.h"
#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/storage_provider_kinds.h"
#include "storage/xm_db.h"
#include "storage/xm_db_script.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "util/global_settings.h"
#include "util/xml_writer.h"

namespace {

// Starts an application from files in a temporary directory and follows the configuration down to
// the SQL that reaches the server. The fixture supplies the configuration's form and registers the
// ADO layer; each test then writes its app_config.xml, sets appDir, and calls LoadAppConfig before
// SetUpStorage. The hooks, provider kinds, settings and ForceDecimal outlive a test, so TearDown
// puts them back. Whether a FakeAdo is alive decides if a connection can be created.
const char kConfigForm[] =
    "<QARSO-FORM><app_config><storage><type TYPE=\"string\"/><db_type TYPE=\"string\"/>"
    "<server TYPE=\"string\"/><database TYPE=\"string\"/><conn_options TYPE=\"string\"/>"
    "</storage></app_config></QARSO-FORM>";

class AdoStorageStartUpTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    RegisterXmDbMembers();
  }
  void SetUp() override {
    AppTest::SetUp();
    std::filesystem::create_directories(dir_.path() / "app");
    dir_.WriteFile("app/qa_app_config.xmd", kConfigForm);
    ResetStorageProviderKindsForTest();
    // Saved before InstallAdo(), so that TearDown restores the hooks as they were without the ADO
    // layer.
    saved_hooks_ = GetDbSqlScriptHooks();
    InstallAdo();
  }
  void TearDown() override {
    GetDbSqlScriptHooks() = saved_hooks_;
    ResetStorageProviderKindsForTest();
    GlobalSettings.Clear();
    // The mssql start turns this global on. Left on, it would break the other test, which expects
    // it to be off after a failed start.
    ForceDecimal = false;
    AppTest::TearDown();
  }
  // Runs text with "db" bound to db.
  int Run(XmDb* db, const std::string& text) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    BmVariant value;
    value.SetObject(db);
    EXPECT_EQ(env.AddVariable(MemberNameTable().InternText("db"), value, 0), 0);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(Str(text), JsSourcePos(), &tree);
    BmVariant result;
    // The tree runs only if parsing succeeded, so the caller gets the first failure of either
    // step. The script's own value is released and not returned.
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    ReleaseValueObject(result);
    return status;
  }

  DbSqlScriptHooks saved_hooks_;
};

TEST_F(AdoStorageStartUpTest, TheDatabaseGetsTheProviderAndScriptsReachTheServer) {
  // Local to this test, not part of the fixture, because the next test needs a start with no ADO
  // class present.
  FakeAdo ado;
  (void)GlobalSettings.AppendPair("MSSQL-PROVIDER-V2", "0");
  dir_.WriteFile("app/app_config.xml",
                 "<app_config><storage><type>sql</type><db_type>mssql</db_type>"
                 "<server>db01</server><database>shop</database>"
                 "<conn_options>Provider=SQLOLEDB;Integrated Security=SSPI</conn_options>"
                 "</storage></app_config>");
  app_->appDir = Str(Path("app"));
  ASSERT_OK(app_->LoadAppConfig());
  ASSERT_OK(app_->SetUpStorage());
  XmDb* data = app_->databases.FindDb(Str("data"));
  ASSERT_NE(data, nullptr);
  auto* provider = dynamic_cast<XmSqlStorageProvider*>(data->ownStorage);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->dialect, kSqlDialectMsSql);
  // The configured options come first, then a separator, then the server and database elements as
  // Server=db01;Database=shop;.
  EXPECT_EQ(ado.connection_texts.front(),
            "Provider=SQLOLEDB;Integrated Security=SSPI;Server=db01;Database=shop;");
  EXPECT_TRUE(ForceDecimal);

  ScopedLogCapture logs;
  // Drops whatever the start-up sent, so the count below covers the script alone.
  ado.statements.clear();
  ASSERT_OK(Run(data, "db.RunSql(\"UPDATE persons SET name = 'x'\")"));
  ASSERT_EQ(ado.statements.size(), 1u);
  EXPECT_EQ(ado.statements[0].via, "Connection.Execute");
  EXPECT_EQ(ado.statements[0].text, "UPDATE persons SET name = 'x'");
  EXPECT_EQ(logs.TextsOf("sql-query"), std::vector<std::string>{"UPDATE persons SET name = 'x'"});
  // Setting c to null gives up the script's hold on the connection, and the closing 1 makes the
  // result a plain number instead of an object.
  ASSERT_OK(Run(data, "var c = db.SqlConnection; c.Execute('DELETE FROM t'); c = null; 1"));
  EXPECT_EQ(ado.statements.back().text, "DELETE FROM t");
}

TEST_F(AdoStorageStartUpTest, WithoutAnAdoClassTheStartFailsWithTheUserError) {
  (void)GlobalSettings.AppendPair("MSSQL-PROVIDER-V2", "0");
  dir_.WriteFile("app/app_config.xml",
                 "<app_config><storage><type>sql</type><db_type>oracle</db_type>"
                 "<conn_options>Provider=OraOLEDB.Oracle</conn_options>"
                 "</storage></app_config>");
  app_->appDir = Str(Path("app"));
  ASSERT_OK(app_->LoadAppConfig());
  EXPECT_EQ(app_->SetUpStorage(), 8);
  BmErrorInfo* error = GetThreadError(8);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->user_error);    // the UI text of "errors.unable_to_open_sql_db"
  EXPECT_NE(error->inner, nullptr);  // with the failure to create the connection inside
  XmDb* data = app_->databases.FindDb(Str("data"));
  // Either outcome is accepted, no database or one without a provider; what must not remain is a
  // half-opened provider attached to it.
  EXPECT_TRUE(data == nullptr || data->ownStorage == nullptr);
  EXPECT_FALSE(ForceDecimal);
}

}  // namespace
