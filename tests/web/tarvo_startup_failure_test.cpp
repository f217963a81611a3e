// The program itself: a start-up that fails ends the process with a failure
// code, so that scripts and service managers that start `tarvo` see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(TarvoStartupFailureTest, AFailedStartUpExitsNonZero) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "empty");
  // The design database "app" without the server main form stops start-up.
  std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: failtest\nPORT: " + std::to_string(nettest::FreePort()) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nDB-DIR: app " + (dir.path() / "empty").string() + "\n");
  std::string out = RunCommand("timeout 60 " + std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) +
                               " /u </dev/null >" + ShellQuote((dir.path() / "out").string()) +
                               " 2>&1; echo rc=$?");
  EXPECT_EQ(out, "rc=1") << dir.ReadFile("out");
  EXPECT_NE(dir.ReadFile("out").find("qa_server_main.xmd"), std::string::npos);
}

}  // namespace
