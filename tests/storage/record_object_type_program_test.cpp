// The real `tarvo` console on a copy of the bundled sample (an application
// module with the object type "contact"): a record's PrimaryObjectUrl names
// its object type through the hook the start-up sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Runs the built console program from end to end to show that its start-up connects records to
// their object types. The test copies the sample application into a temporary folder, writes
// settings and a script there, and feeds shell commands to the program through a pipe. The script
// prints one line for a typed record and one for a loose record, and the test looks for both in
// the output.
TEST(RecordObjectTypeProgramTest, PrimaryObjectUrlOfARecordInTheSample) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const std::string program = std::string(bin) + "/tarvo";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the tarvo program is not built";
  TempDir dir;
  const std::filesystem::path samples = std::filesystem::path(fixtures) / ".." / ".." / "samples";
  // Working on a copy keeps anything the program writes out of the shared samples.
  std::filesystem::copy(samples / "app", dir.path() / "app",
                        std::filesystem::copy_options::recursive);
  const std::string root = (dir.path() / "app").string();
  // A port found free at run time avoids clashes with other programs.
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: objtype\nPORT: " + std::to_string(nettest::FreePort()) +
                       "\nX-SHELL-COMMAND: ShellEval\nLOG-DIR: " +
                       (dir.path() / "logs").string() +
                       "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + root +
                       "/app\nDB-DIR: contacts " + root + "/contacts\nDB-DIR: data " +
                       (dir.path() / "data").string() + "\n");
  // Reading the property of the loose record is expected to throw, so the script catches that and
  // prints a fixed text.
  const std::string script = dir.WriteFile(
      "s.js",
      "var t = OpenNewDoc('x-app://contacts/contact.xmd').TopElem;\n"
      "t.id = 42;\n"
      "print('primary: ' + t.PrimaryObjectUrl);\n"
      "var x = CreateDynamicElem('rec', 'record');\n"
      "x.AddDynamicChild('id', 'integer').Value = 7;\n"
      "try { print('loose: ' + x.PrimaryObjectUrl); } catch (e) { print('loose: none'); }\n");
  // The script path is an argument to printf, not part of its format, so a percent sign in it does
  // no harm. The quit line ends the session, and timeout stops a hung program after 120 seconds.
  // Standard error is merged in, so a failed check shows it too.
  const std::string out = RunCommand("printf 'x-shell %s\\nquit\\n' " + ShellQuote(script) +
                                     " | timeout 120 " + ShellQuote(program) +
                                     " -ini=" + ShellQuote(ini) + " 2>&1");
  EXPECT_NE(out.find("primary: x-db-obj://data/contact/0x000000000000002A.xml"), std::string::npos)
      << out;
  // A record of no object type has no primary object.
  EXPECT_NE(out.find("loose: none"), std::string::npos) << out;
}

}  // namespace
