// PutUrl outside the object model through the real `tarvo`: a python3
// client writes a file, then cuts uploads inside their 6 MB part (with and
// without the part's own length), completes one, and kills the server in
// a slow one. The old file stays byte-equal with no temporary beside it
// until a whole part arrived; a killed upload leaves old or new bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(LdsUploadProgramTest, ACutUploadKeepsTheOldFile) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const fs::path samples = fs::path(fixtures) / "../../samples";
  TempDir dir;
  fs::create_directories(dir.path() / "data");
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: upload\nCHARSET: utf-8\nPORT: " + std::to_string(port) +
                       "\nLOG-DIR: " + (dir.path() / "logs").string() +
                       "\nNO-AUTH: 1\nDB-DIR: app " + (samples / "app/app").string() +
                       "\nSHARED-DB: data\nDB-DIR: data " + (dir.path() / "data").string() + "\n");
  // The first answer may take long on a busy machine: up to two minutes.
  const std::string script =
      std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
      "for i in $(seq 2400); do curl -s -o /dev/null " + base + "/ && break; sleep 0.05; done; " +
      "python3 " + ShellQuote(std::string(fixtures) + "/lds/lds_upload_client.py") + " " + base +
      " " + ShellQuote((dir.path() / "data").string()) + " $pid; wait $pid; echo rc=$?";
  const std::string out = RunCommand(script);
  const std::string expected[] = {
      "put 200 True\n",
      "cut upload kept True temporaries 0\n",
      "cut sized part kept True temporaries 0\n",
      "complete upload 200 True temporaries 0\n",
      "killed upload old\n",
      "rc=137",
  };
  for (const std::string& part : expected) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out << dir.ReadFile("out");
  }
}

}  // namespace
