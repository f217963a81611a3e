// The program itself: `tarvo` on a settings file serves its web folder to
// curl and stops on SIGTERM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(TarvoProgramTest, ServesTheWebFolderAndStopsOnSigterm) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  dir.WriteFile("web/default.htm", "<h1>sample</h1>");
  dir.WriteFile("web/hello.htm", "<p>Hello, <%= Request.Query.name %>!</p>");
  uint16_t port = nettest::FreePort();
  std::string ini = dir.WriteFile("Tarvo.ini", "APP-ID: webtest\nPORT: " + std::to_string(port) +
                                                   "\nWEB-DIR: " + (dir.path() / "web").string() +
                                                   "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                                   "\nLOG: web_req\n");
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script =
      std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
      ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
      "for i in $(seq 2400); do body=$(curl -s http://127.0.0.1:" + std::to_string(port) +
      "/) && break; sleep 0.05; done; echo \"$body\"; curl -s 'http://127.0.0.1:" +
      std::to_string(port) +
      "/hello.htm?name=a+b%2Bc'; echo; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  EXPECT_EQ(out, "<h1>sample</h1>\n<p>Hello, a b+c!</p>\nrc=0") << dir.ReadFile("out");
  std::string logs = RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/*.log");
  EXPECT_NE(logs.find("Server started."), std::string::npos) << logs;
  EXPECT_NE(logs.find("http://127.0.0.1:" + std::to_string(port) + "/\t127.0.0.1\t"),
            std::string::npos);
}

// The sample's pages with the program's own Response and multipart form
// parsing: an upload named by a Windows path and a greeting, both escaped.
TEST(TarvoProgramTest, SamplePagesUseResponseAndUploads) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::string upload = dir.WriteFile("up.txt", "a<b");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: webtest\nPORT: " + std::to_string(port) + "\nWEB-DIR: " +
                       (std::filesystem::path(fixtures) / "../../samples/web").string() +
                       "\nLOG-DIR: " + (dir.path() / "logs").string() + "\n");
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; " + "curl -s -D - " +
                       ShellQuote(base + "/hello.htm?name=<Ann>") + " | tr -d '\\r' | grep -E " +
                       "'^Content-Type|^<p>Hello'; curl -s -F " +
                       ShellQuote("file=@" + upload + ";filename=C:\\D\\x.txt") + " " + base +
                       "/upload.htm; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  EXPECT_EQ(out,
            "Content-Type: text/html; charset=utf-8\n<p>Hello, &lt;Ann&gt;!</p>\n"
            "Received x.txt: a<b\nrc=0")
      << dir.ReadFile("out");
}

// Class methods of a registered code library, called from a page of the
// real program: typed members and arguments, one method calling another,
// and a typed argument refused with the script error page.
TEST(TarvoProgramTest, PagesCallClassMethodsOfARegisteredLibrary) {
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "lib");
  dir.WriteFile(
      "lib/cart.js",
      "namespace shop {\n"
      "  class Cart {\n"
      "    total: integer;\n"
      "    Start() { this.total = 0; }\n"
      "    Add(price: integer, count) { this.total += price * count; return this.total; }\n"
      "    Twice(price) { this.Add(price, 1); return this.Add(price, 1); }\n"
      "    Label(name: string) { return name + ': ' + this.total; }\n"
      "  }\n"
      "}\n");
  dir.WriteFile("web/register.htm", "<% RegisterCodeLibrary('x-app://lib/cart.js'); %>ok");
  dir.WriteFile("web/cart.htm",
                "<% var c = new shop.Cart(); c.Start(); c.Add(3, 2); c.Twice(4); %>"
                "<p><%= c.Label(Request.Query.who) %></p>");
  dir.WriteFile("web/bad.htm", "<% var c = new shop.Cart(); c.Start(); c.Add('x', 1); %>");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: classtest\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() +
                                     "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                     "\nDB-DIR: lib " + (dir.path() / "lib").string() + "\n");
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base +
                       "/register.htm; echo; curl -s " + ShellQuote(base + "/cart.htm?who=cart") +
                       "; echo; curl -s " + base +
                       "/bad.htm | grep -o 'Type mismatch'; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  EXPECT_EQ(out, "ok\n<p>cart: 14</p>\nType mismatch\nrc=0") << dir.ReadFile("out");
}

}  // namespace
