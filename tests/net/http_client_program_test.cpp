// The outgoing HTTP client inside the real `tarvo` console, on its default
// transport: a script's URL loads keep https off a kept plain connection,
// refuse control bytes, and a stop signal ends the wait for a silent
// server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "http_test_peer.h"
#include "support/temp_dir.h"

namespace {

using nettest::HttpPeer;
using nettest::PeerReply;
using nettest::Routes;

// Runs the built console as a child process and judges it from two sides: what the script printed,
// and which requests reached the peer. The script blocks in its last load on purpose, so the
// signal arrives while a request is unanswered.
TEST(HttpClientProgramTest, ConsoleScriptsMeetTheClientsLimitsAndStopWhileWaiting) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  std::string program = std::string(bin) + "/tarvo";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the tarvo program is not built";
  // The body is exactly 16 bytes, matching Content-Length, so the client can tell where it ends
  // while the connection stays open.
  const std::string kept =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 16\r\n\r\n<r><v>ok</v></r>";
  HttpPeer peer(
      Routes{{"/first.xml", {kept}}, {"/secret.xml", {kept}}, {"/silent", {PeerReply(kept, 60)}}});
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  TempDir dir;
  // The doubled backslashes leave \r\n for the script's own string literal, so the control bytes
  // appear when the script runs, not in the file.
  std::string text =
      "var b = Binary();\n"
      "b.LoadFromUrl('http://HOST/first.xml');\n"
      "print('first: ' + b.GetStr());\n"
      "try { var c = Binary(); c.LoadFromUrl('https://HOST/secret.xml');\n"
      "  print('secret: ' + c.GetStr()); } catch (e) { print('https refused'); }\n"
      "try { var d = Binary(); d.LoadFromUrl('http://HOST/a\\r\\nX-Injected: 1');\n"
      "  print('injected'); } catch (e) { print('control bytes refused'); }\n"
      "print('waiting');\n"
      "var s = Binary();\n"
      "s.LoadFromUrl('http://HOST/silent');\n"
      "print('answered');\n";
  // Each pass searches from the start again; this ends because the inserted address and port hold
  // no HOST.
  for (size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
  std::string script = dir.WriteFile("s.js", text);
  uint16_t port = nettest::FreePort();
  std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: nettest\nPORT: " + std::to_string(port) +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nX-SHELL-COMMAND: ShellEval\nHTTP-READ-TIMEOUT: 3\n");
  nettest::PeerProcess tarvo({program, "-ini=" + ini}, "x-shell " + script + "\n");
  ASSERT_TRUE(tarvo.WaitForOutput("waiting", 60)) << tarvo.output();
  // Printing comes before the load, so the output alone does not show that the request went out.
  // Seeing it at the peer does, and the signal must not come earlier.
  auto requests = peer.Requests(2);
  ASSERT_EQ(requests.size(), 2u) << tarvo.output();
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(120), 0) << tarvo.output();
  const std::string& out = tarvo.output();
  EXPECT_NE(out.find("first: <r><v>ok</v></r>"), std::string::npos) << out;
  EXPECT_NE(out.find("https refused"), std::string::npos) << out;
  EXPECT_NE(out.find("control bytes refused"), std::string::npos) << out;
  EXPECT_EQ(out.find("answered"), std::string::npos) << out;
  requests = peer.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("GET /first.xml ", 0), 0u);
  // The script tries both refused URLs before /silent, so finding /silent at index 1 shows that
  // neither of them was sent.
  EXPECT_EQ(requests[1].rfind("GET /silent ", 0), 0u);
}

}  // namespace
