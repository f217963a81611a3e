// The real program: no Notes library is registered there, so "LOTUS-DIR"
// stops start-up naming the library's path, and script members answer the
// load failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// A port on 127.0.0.1 nobody listens on now: the console shell runs only
// once the web server serves.
std::string FreePortLine() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return "PORT: " + std::to_string(port) + "\n";
}

// Runs the program with the settings and console input; its output and,
// on the last line, "exit=<code>".
std::string RunTarvo(const TempDir& dir, const std::string& settings, const std::string& input) {
  const std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: notes\n" + FreePortLine() +
                       "LOG-DIR: " + (dir.path() / "logs").string() + "\n" + settings);
  const std::string feed = dir.WriteFile("input.txt", input);
  return RunCommand("timeout 120 " + ShellQuote(std::string(getenv("TARVO_BIN")) + "/tarvo") +
                    " -ini=" + ShellQuote(ini) + " < " + ShellQuote(feed) + " 2>&1; echo exit=$?");
}

TEST(NotesProgramTest, LotusDirectoryWithoutTheLibraryStopsStartUp) {
  TempDir dir;
  const std::string lotus = (dir.path() / "lotus").string();
  const std::string out = RunTarvo(dir, "LOTUS-DIR: " + lotus + "\n", "quit\n");
  EXPECT_NE(out.find(lotus + "/nnotes.dll"), std::string::npos) << out;
  EXPECT_EQ(out.find("Lotus Notes access is not available"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind("exit=")), "exit=1") << out;
}

TEST(NotesProgramTest, ScriptMembersAnswerTheLoadFailure) {
  TempDir dir;
  const std::string out =
      RunTarvo(dir, "X-SHELL-COMMAND: ShellEval\n",
               "x-shell try { NotesSession().UserName; } catch (e) { print('caught'); }\n"
               "x-shell NotesSession().Evaluate('1')\nquit\n");
  EXPECT_NE(out.find("caught"), std::string::npos) << out;
  EXPECT_NE(out.find("nnotes.dll"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind("exit=")), "exit=0") << out;
}

}  // namespace
