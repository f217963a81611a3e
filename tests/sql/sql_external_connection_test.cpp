// The script class SqlConnection: scripts in the real engine, MS SQL on the
// ADO stand-in, PostgreSQL on the test server (pg_stat_activity counts the
// backends).
#include "sql/sql_external_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/name_atom_table.h"
#include "support/fake_ado.h"
#include "script/js_func_object.h"
#include "script/js_global_object.h"
#include "script/js_standard_environments.h"
#include "script/script_harness.h"
#include "sql_test_support.h"

namespace {

// Runs short scripts through a ScriptHarness and compares the text it returns, which begins with
// "=> " for a result and "!! status" for a raised error. The MS SQL side is judged by the
// connection strings FakeAdo records, the PostgreSQL side by the number of server backends that
// carry one application name. The suite set-up starts the script environments first and then
// registers the class, which one test looks up in the global environment.
class SqlConnectionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(RegisterSqlConnectionClass(), 0);
  }
};

TEST_F(SqlConnectionTest, KindsAndArguments) {
  ScriptHarness script;
  // rfind with start 0 can match only at the beginning, so a result of 0 means "starts with" and
  // the rest of the message stays unchecked. Kinds are case-sensitive: 'MSSQL' is invalid while
  // 'mssql' below is accepted.
  EXPECT_EQ(script.Run("return SqlConnection('MSSQL');").rfind("!! status 8\nInvalid DB type", 0),
            0u);
  EXPECT_EQ(
      script.Run("return SqlConnection('oracle');").rfind("!! status 8\nNot supported yet", 0), 0u);
  EXPECT_EQ(script.Run("return SqlConnection();").rfind("!! status 16", 0), 0u);
  EXPECT_EQ(script.Run("var c = SqlConnection('mssql'); return c.Connect('a', 'b', 'c');")
                .rfind("!! status 16", 0),
            0u);

  JsVariable* function =
      GlobalEnvironment().FindVariable(MemberNameTable().InternText("SqlConnection"));
  ASSERT_NE(function, nullptr);
  // The native callback is called directly so that the test can hand it an environment with the
  // restricted flag set. There even the valid kind 'mssql' is refused, with status 21.
  auto* callback = static_cast<JsFuncObject*>(function->value.object)->target.native;
  JsEnvironment safe;
  safe.restricted = 1;
  BmVariant made;
  VariantArray args;
  BmVariant kind;
  kind.SetText("mssql");
  ASSERT_EQ(AppendVariantCopy(&args, kind), 0);
  EXPECT_EQ(callback(0, &args, &safe, JsSourcePos(), &made), 21);
  FreeVariantArray(&args);
}

TEST_F(SqlConnectionTest, MsSqlWithoutLoginAsksForIntegratedSecurity) {
  FakeAdo ado;
  ScriptHarness script;
  // Login and password are both empty, which is what selects integrated security.
  EXPECT_EQ(script.Run("var c = SqlConnection('mssql'); c.Connect('db01', 'app', '', '', 'x');"
                       "return 1;"),
            "=> 1\n");
  ASSERT_EQ(ado.connection_texts.size(), 1u);
  EXPECT_NE(ado.connection_texts[0].find("Integrated Security=SSPI"), std::string::npos)
      << ado.connection_texts[0];
}

TEST_F(SqlConnectionTest, PostgresBackendsLiveWithTheObject) {
  PgServer server;
  SKIP_WITHOUT_PG(server);
  // A closed backend leaves the list shortly after its client: waits for
  // the expected count, up to a minute on a busy machine.
  auto backends = [&](const std::string& expected) {
    std::string count;
    // 1200 rounds with a 50 ms pause give the 60 seconds. On a timeout the last count is returned,
    // so the caller's EXPECT_EQ shows it.
    for (int i = 0; i < 1200; ++i) {
      // The counting session leaves itself out by its pid, as it would be counted too if psql
      // picked up the same PGAPPNAME.
      count = RunPsql(server, "postgres",
                      "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                      "'sqlconn_test' AND pid <> pg_backend_pid()");
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count;
  };
  std::string host = server.host + ":" + server.port;
  std::string connect =
      "c.Connect('" + host + "', 'postgres', '" + server.user + "', '" + server.password + "');";
  // libpq reads PGAPPNAME when it connects, so the variable has to be set before the first
  // Connect.
  ASSERT_EQ(setenv("PGAPPNAME", "sqlconn_test", 1), 0);
  SqlExternalConnection* object = nullptr;
  // Created natively rather than by a script, so the test keeps a reference of its own that
  // outlives the harness below.
  ASSERT_OK(SqlExternalConnection::New(Str("postgresql"), &object));
  {
    ScriptHarness scope;
    BmVariant value;
    value.SetObject(object);
    ASSERT_EQ(scope.env.AddVariable(MemberNameTable().InternText("c"), value, 0), 0);
    EXPECT_EQ(scope.Run(connect + connect + "return 1;"), "=> 1\n");
    EXPECT_EQ(backends("1"), "1");  // the second Connect closed the first backend
  }
  // The harness and its variable c are gone by now. Dropping the test's own reference must end the
  // object and with it the remaining backend.
  object->Release();
  EXPECT_EQ(backends("0"), "0");
  ScriptHarness script;
  std::string wrong = script.Run("var d = SqlConnection('postgresql'); d.Connect('" + host +
                                 "', 'postgres', '" + server.user + "', 'wrong');");
  unsetenv("PGAPPNAME");
  EXPECT_EQ(wrong.rfind("!! status 8", 0), 0u) << wrong;
  EXPECT_NE(wrong.find("password authentication failed"), std::string::npos) << wrong;
}

}  // namespace
