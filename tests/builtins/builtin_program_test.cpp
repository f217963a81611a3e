// The built-in functions in the real program: a console script of the
// running `tarvo` reaches the names its start-up bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"

namespace {

// Runs the program with the console lines on its standard input and
// returns what it wrote; the program ends with "quit".
std::string RunConsole(const TempDir& dir, const std::string& script,
                       const std::string& after = "") {
  std::string path = dir.WriteFile("check.js", script);
  std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: builtins\nPORT: " + std::to_string(nettest::FreePort()) +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nX-SHELL-COMMAND: ShellEval\n");
  std::string program = std::string(getenv("TARVO_BIN")) + "/tarvo";
  return RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(path) + " | timeout 120 " +
                    ShellQuote(program) + " -ini=" + ShellQuote(ini) + " 2>&1" + after);
}

TEST(BuiltinProgramTest, ConsoleScriptsReachTheBuiltInNames) {
  TempDir dir;
  std::string out = RunConsole(dir,
                               "print('global ' + (StrLen != null) + ' ' + (Cancel != null) + ' ' +"
                               " (CollectCallMap != null));\n"
                               "try { DotNetCoreHost(); } catch (e) { print('later answers'); }\n"
                               "print('built ' + System.IsX64 + ' ' + Date(2024, 2, 31).Day + ' ' +"
                               " PlainSeq(3).length + ' ' + IsCancelError('Action cancelled'));\n");
  EXPECT_NE(out.find("global true true true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("later answers\n"), std::string::npos) << out;
  EXPECT_NE(out.find("built true 31 3 true\n"), std::string::npos) << out;
}

TEST(BuiltinProgramTest, SimulateCrashLogsAndEndsTheProgramAtOnce) {
  TempDir dir;
  std::string out =
      RunConsole(dir, "SimulateCrash();\nprint('still running');\n", "; echo \"exit=$?\"");
  EXPECT_NE(out.find("!!! SIMULATING CRASH..."), std::string::npos) << out;
  EXPECT_EQ(out.find("still running"), std::string::npos) << out;
  EXPECT_EQ(out.find("exit=0"), std::string::npos) << out;
  EXPECT_NE(out.find("exit="), std::string::npos) << out;
}

}  // namespace
