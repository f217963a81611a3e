// The real program's HTTP client reads an RFC 2047 "X-Error-Msg" reply
// header through the mail code's header words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/http_test_peer.h"
#include "support/temp_dir.h"

namespace {

// Runs the real program against a local HTTP peer whose 500 reply carries an error text split into
// one Q-encoded and one base64 word. A script loads that URL, catches the exception and prints its
// message in brackets, and the test searches the program's output for the decoded bytes. TARVO_BIN
// must name the folder that holds the program.
TEST(MailHeaderProgramTest, ErrorMessageHeaderWordsAreDecoded) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  nettest::HttpPeer peer(nettest::Routes{
      {"/fail",
       {"HTTP/1.1 500 Internal Server Error\r\nX-Error-Msg: =?utf-8?Q?caf=C3=A9?= "
        "=?utf-8?B?0J/RgNC40LLQtdGC?=\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}}});
  TempDir dir;
  std::string script = dir.WriteFile(
      "s.js",
      "try { var b = Binary(); b.LoadFromUrl('http://127.0.0.1:" + std::to_string(peer.port()) +
          "/fail'); print('loaded'); }\n"
          "catch (e) { print('error: [' + e.message + ']'); }\nprint('done');\n");
  uint16_t port = nettest::FreePort();
  std::string ini = dir.WriteFile("Tarvo.ini", "APP-ID: mailhdr\nPORT: " + std::to_string(port) +
                                                   "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                                   "\nX-SHELL-COMMAND: ShellEval\n");
  nettest::PeerProcess tarvo({std::string(bin) + "/tarvo", "-ini=" + ini},
                             "x-shell " + script + "\n");
  // The script prints "done" after the try block whether or not the load failed, so the error line
  // is already out when this wait ends.
  ASSERT_TRUE(tarvo.WaitForOutput("done", 120)) << tarvo.output();
  // The program has to end with status 0 on SIGTERM.
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(120), 0) << tarvo.output();
  // The blank between the two encoded words is not part of the text.
  EXPECT_NE(tarvo.output().find("caf\xC3\xA9\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82]"),
            std::string::npos)
      << tarvo.output();
}

}  // namespace
