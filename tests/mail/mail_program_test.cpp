// The real program with the mail code installed: a page decodes a message
// through MailMessageFromMimeStr, and a curl upload is read by the mail
// parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(MailProgramTest, PagesDecodeMailAndUploadsAreParsed) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::filesystem::path samples = std::filesystem::path(fixtures) / "../../samples";
  std::filesystem::create_directories(dir.path() / "app");
  for (const auto& entry : std::filesystem::directory_iterator(samples / "app/app")) {
    std::filesystem::copy(entry.path(), dir.path() / "app" / entry.path().filename());
  }
  std::filesystem::copy(std::filesystem::path(fixtures) / "app/qa_mail_message.xmd",
                        dir.path() / "app/qa_mail_message.xmd");
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::copy(samples / "web/upload.htm", dir.path() / "web/upload.htm");
  dir.WriteFile("web/m.htm",
                "<% var m = MailMessageFromMimeStr('From: \"Ann\" <a@x>\\r\\n"
                "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\\r\\n\\r\\nbody'); %>"
                "<%= m.subject %>|<%= m.sender.name %>|<%= m.sender.address %>|<%= m.body %>");
  std::string upload = dir.WriteFile("a.txt", "line 1\r\n--not a delimiter\r\n");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = dir.WriteFile(
      "Tarvo.ini", "APP-ID: mailtest\nPORT: " + std::to_string(port) + "\nWEB-DIR: " +
                       (dir.path() / "web").string() + "\nLOG-DIR: " +
                       (dir.path() / "logs").string() + "\nDB-DIR: app " +
                       (dir.path() / "app").string() + "\n");
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base + "/m.htm; echo; " +
                       "curl -s -F " + ShellQuote("file=@" + upload) + " " + base +
                       "/upload.htm | tr -d '\\r'; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  EXPECT_EQ(out,
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|Ann|a@x|body\n"
            "Received a.txt: line 1&#10;--not a delimiter&#10;\nrc=0")
      << dir.ReadFile("out");
}

}  // namespace
