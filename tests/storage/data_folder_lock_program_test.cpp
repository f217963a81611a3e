// The real program on a data database of plain document files: a second
// program on the same settings (another port) stops at once with 1, naming
// the folder and the first program, and leaves what the first is writing
// as it is; the first goes on serving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DataFolderLockProgramTest, ASecondProgramOnTheSameFolderStopsUntouched) {
  const char* bin = getenv("TARVO_BIN");
  if (bin == nullptr || !fs::exists(std::string(bin) + "/tarvo")) {
    GTEST_SKIP() << "the tarvo program is not built";
  }
  TempDir dir;
  fs::create_directories(dir.path() / "web");
  const fs::path store = dir.path() / "store";
  dir.WriteFile("web/save.htm",
                "<% OpenDocFromStr('<note><t>kept</t></note>')"
                ".Save('x-local://notes/objects/0000/01.xml'); %>saved");
  auto ini = [&](const std::string& name, uint16_t port) {
    return dir.WriteFile(name, "APP-ID: folders\nPORT: " + std::to_string(port) +
                                   "\nWEB-DIR: " + (dir.path() / "web").string() +
                                   "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                   "\nDEFAULT-DATABASE: notes\nDATA-DB: notes\nDB-DIR: notes " +
                                   store.string() + "\n");
  };
  const uint16_t port = nettest::FreePort();
  const std::string first = ini("first.ini", port);
  const std::string second = ini("second.ini", nettest::FreePort());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/save.htm";
  // A writer's temporary of the first program, old enough that a start
  // that took the folder for its own would sweep it.
  const fs::path temporary = store / "objects" / "0000" / "01.xml.0123456789abcdef.tmp";
  const std::string poll = "for i in $(seq 2400); do body=$(curl -s " + url +
                           ") && break; sleep 0.05; done; echo \"$body\"; ";
  const std::string out = RunCommand(
      std::string(bin) + "/tarvo -ini=" + ShellQuote(first) + " /u >" +
      ShellQuote((dir.path() / "out1").string()) + " 2>&1 & pid=$!; echo pid=$pid; " + poll +
      "printf x >" + ShellQuote(temporary.string()) + "; touch -d '1 hour ago' " +
      ShellQuote(temporary.string()) + "; timeout 120 " + bin + "/tarvo -ini=" +
      ShellQuote(second) + " /u >" + ShellQuote((dir.path() / "out2").string()) +
      " 2>&1; echo second=$?; " + poll + "kill -TERM $pid; wait $pid; echo rc=$?");
  const std::string pid = out.substr(4, out.find('\n') - 4);
  EXPECT_EQ(out.substr(out.find('\n') + 1), "saved\nsecond=1\nsaved\nrc=0")
      << out << dir.ReadFile("out1") << dir.ReadFile("out2");
  const std::string said =
      dir.ReadFile("out2") + RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/*");
  EXPECT_NE(said.find(store.string() + " is in use by process " + pid), std::string::npos)
      << said;
  EXPECT_TRUE(fs::exists(temporary)) << "the second program swept the first one's temporary";
  EXPECT_NE(dir.ReadFile("store/objects/0000/01.xml").find("<t>kept</t>"), std::string::npos);
}

}  // namespace
