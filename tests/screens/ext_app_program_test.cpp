// The program itself hands a page's code to a running client stand-in
// (tests/screens/client/test_ext_client.cpp): "ExtAppConnector" is there
// from the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(ExtAppProgramTest, PageHandsItsCodeToTheClient) {
  const char* bin_env = getenv("TARVO_BIN");
  ASSERT_NE(bin_env, nullptr);
  const std::string bin = bin_env;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "tmp");
  dir.WriteFile("web/default.htm",
                "<p><%= '[' + ExtAppConnector().RunCode('Hello(1)') + ']' %></p>");
  const uint16_t port = nettest::FreePort();
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: extapp\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() + "\n");
  const std::string tmp = (dir.path() / "tmp").string();
  const std::string exchange = tmp + "/KavroTemp-" + std::to_string(geteuid()) + "/ExtExec";
  const std::string log = (dir.path() / "client.log").string();
  // The client's window is up before the program starts; both use the
  // test's temporary folder. The first answer may take long on a busy
  // machine: up to two minutes.
  const std::string result = RunCommand(
      "export TMPDIR=" + ShellQuote(tmp) + "; " + ShellQuote(bin + "/test_ext_client") +
      " --class FaPanel --title Olvane --exchange " + ShellQuote(exchange) + " --log " +
      ShellQuote(log) + " & client=$!; trap 'kill $client' EXIT; " +
      "for i in $(seq 2400); do ls \"$TMPDIR\"/TarvoWindows-*/*.win >/dev/null 2>&1 && break; "
      "sleep 0.05; done; " +
      ShellQuote(bin + "/tarvo") + " -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
      "for i in $(seq 2400); do body=$(curl -s http://127.0.0.1:" + std::to_string(port) +
      "/) && break; sleep 0.05; done; echo \"$body\"; " + "for i in $(seq 2400); do [ -s " +
      ShellQuote(log) + " ] && break; sleep 0.05; done; " +
      "kill -TERM $pid; wait $pid; echo rc=$?");
  ASSERT_EQ(result, "<p>[]</p>\nrc=0") << dir.ReadFile("out");
  // One message naming the file that holds the code.
  std::istringstream line(dir.ReadFile("client.log"));
  std::string message, number, lparam, code;
  line >> message >> number >> lparam >> code;
  EXPECT_EQ(message + " " + lparam + " " + code, "20736 0 Hello(1)") << dir.ReadFile("client.log");
  EXPECT_TRUE(std::filesystem::exists(exchange + "/" + number)) << number;
}

// Without a client window the page's call fails at once and starts
// nothing: a desktop opener on PATH would leave its mark, the server gets
// no child process and writes nothing to its output.
TEST(ExtAppProgramTest, NoClientWindowFailsAtOnceAndStartsNothing) {
  const char* bin_env = getenv("TARVO_BIN");
  ASSERT_NE(bin_env, nullptr);
  const std::string bin = bin_env;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "tmp");
  std::filesystem::create_directories(dir.path() / "bin");
  const std::string opened = (dir.path() / "opened").string();
  const std::string opener = dir.WriteFile(
      "bin/xdg-open", "#!/bin/sh\necho \"$1\" >" + ShellQuote(opened) + "\nsleep 30\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  dir.WriteFile("web/default.htm", "ok");
  dir.WriteFile("web/run.htm",
                "<% try { ExtAppConnector().RunCode('Hello(1)'); Response.Write('ran'); }"
                " catch (e) { Response.Write('E' + (e.number - 1000) + ' ' + e.message); } %>");
  const uint16_t port = nettest::FreePort();
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: extapp\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() + "\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string result = RunCommand(
      "export TMPDIR=" + ShellQuote((dir.path() / "tmp").string()) + " PATH=" +
      ShellQuote((dir.path() / "bin").string()) + ":$PATH; " + ShellQuote(bin + "/tarvo") +
      " -ini=" + ShellQuote(ini) + " /u >" + ShellQuote((dir.path() / "out").string()) +
      " 2>&1 & pid=$!; for i in $(seq 2400); do curl -sf -o /dev/null " + base +
      "/ && break; sleep 0.05; done; curl -s " + base + "/run.htm; echo; " +
      "echo children=$(pgrep -c -P $pid); kill -TERM $pid; wait $pid; echo rc=$?");
  // The opener on PATH would have left its mark and a child behind; the
  // clock of the wait itself is checked by the connector's unit test.
  EXPECT_EQ(result,
            "E8 No desktop client window is open (class \"FaPanel\" or \"FaWindow*\", title "
            "\"*Olvane*\")\nchildren=0\nrc=0")
      << result << dir.ReadFile("out");
  EXPECT_FALSE(std::filesystem::exists(opened));
  // The message goes to the host's output only where that is the console.
  EXPECT_EQ(dir.ReadFile("out").find("desktop client"), std::string::npos) << dir.ReadFile("out");
}

}  // namespace
