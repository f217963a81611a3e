// The native global functions on the program's own start-up road: every
// name of the table bound once in the Global environment, the safe ones in
// the Safe environment, the names of later folders answering 3.
#include "builtins/builtin_functions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builtins/builtin_function_table.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "server/program_install.h"

namespace {

// The names the class registrars bind in the Global environment, Math
// among them; those of folders not built yet are stand-ins answering 3.
constexpr const char* kRegistrarNames[] = {"String",
                                           "Math",
                                           "Binary",
                                           "MethodReference",
                                           "Dictionary",
                                           "TaskProgress",
                                           "Image",
                                           "BackgroundTask",
                                           "CriticalSection",
                                           "Thread",
                                           "TagReader",
                                           "TextReader",
                                           "WebSocketClient",
                                           "DllWrapper",
                                           "ActiveXObject",
                                           "CreateOleObject",
                                           "CreateOleObjectFromDll",
                                           "GetRunningOleObject",
                                           "ActiveXObjectFromFile",
                                           "GetObject",
                                           "OleDispatch",
                                           "OleEventSink",
                                           "DotNetCoreHost",
                                           "FilePackage",
                                           "ApplicationClient",
                                           "DatabaseCopier",
                                           "ExtAppConnector",
                                           "SqlConnection",
                                           "SRWLock"};

int CountBound(JsEnvironment& env, const char* name) {
  uint64_t atom = MemberNameTable().InternText(name);
  int bound = 0;
  for (JsVariable* variable : env.variables) bound += variable->name == atom ? 1 : 0;
  return bound;
}

class BuiltinFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
};

TEST_F(BuiltinFunctionsTest, EveryNameIsBoundOnceInItsEnvironments) {
  std::set<std::string> names;
  int safe = 0;
  for (size_t i = 0; i < BuiltinFunctionCount(); ++i) {
    const BuiltinFunction& row = BuiltinFunctions()[i];
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_EQ(CountBound(GlobalEnvironment(), row.name), 1);
    EXPECT_EQ(CountBound(SafeEnvironment(), row.name),
              (row.access == CodeAccessClass::kSafe) ? 1 : 0);
    safe += (row.access == CodeAccessClass::kSafe) ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 372u);
  EXPECT_EQ(safe, 190);
  for (const char* name : kRegistrarNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second);
    EXPECT_EQ(CountBound(GlobalEnvironment(), name), 1);
    EXPECT_EQ(CountBound(SafeEnvironment(), name), 0);
  }
  EXPECT_EQ(names.size(), 401u);
}

TEST_F(BuiltinFunctionsTest, ASecondRegistrationAddsNothing) {
  uint64_t global = GlobalEnvironment().variables.count;
  uint64_t safe = SafeEnvironment().variables.count;
  ASSERT_EQ(RegisterBuiltinFunctions(), 0);
  EXPECT_EQ(GlobalEnvironment().variables.count, global);
  EXPECT_EQ(SafeEnvironment().variables.count, safe);
}

TEST_F(BuiltinFunctionsTest, SafeScriptsSeeOnlyTheSafeNames) {
  struct Case {
    const char* script;
    bool safe;
    const char* expected;  // a part of the output
  };
  const Case cases[] = {
      // Unknown in Safe, functions in Global.
      {"return eval != null", true, "not defined"},
      {"return FileStream != null", true, "not defined"},
      {"return LoadUrlData != null", true, "not defined"},
      {"return String != null", true, "not defined"},
      {"return Math != null", true, "not defined"},
      {"return FileStream != null", false, "=> true"},
      {"return LoadUrlData != null", false, "=> true"},
      // A lower folder's Global function reaches Safe as the same function.
      {"return Cancel != null", true, "=> true"},
      {"Cancel()", true, "!! status 2\n"},
      {"return Md5Hex('')", true, "=> D41D8CD98F00B204E9800998ECF8427E"},
      // A lower folder's class that Safe scripts do not see.
      {"return DotNetCoreHost != null", false, "=> true"},
      {"return DotNetCoreHost != null", true, "not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.safe ? " (Safe)" : " (Global)"));
    ScriptHarness harness(c.safe);
    std::string out = harness.Run(c.script);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

// The one-off invocation mode makes the environments and runs the
// registration through the hook the program sets.
TEST_F(BuiltinFunctionsTest, TheInvocationModeReachesTheSameNames) {
  ASSERT_NE(GetGlobalFunctionHooks().register_builtin_functions, nullptr);
  ASSERT_EQ(InitScriptEnvironments(), 0);
  EXPECT_EQ(CountBound(GlobalEnvironment(), "StrLen"), 0);
  ASSERT_EQ(GetGlobalFunctionHooks().register_builtin_functions(), 0);
  for (const char* name : {"StrLen", "FileStream", "CollectCallMap", "DotNetCoreHost"}) {
    EXPECT_EQ(CountBound(GlobalEnvironment(), name), 1) << name;
  }
  EXPECT_EQ(CountBound(SafeEnvironment(), "StrLen"), 1);
  ASSERT_EQ(StartProgramRuntime(), 0);  // the program's environments again
}

}  // namespace
