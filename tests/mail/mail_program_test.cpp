// The real program with the mail code installed: a page decodes a message
// through MailMessageFromMimeStr, and a curl upload is read by the mail
// parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "js_literal.h"
#include "mail_program_folder.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

std::string ReadFixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(MailProgramTest, PagesDecodeMailAndUploadsAreParsed) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  TempDir dir;
  std::filesystem::path samples = std::filesystem::path(fixtures) / "../../samples";
  PrepareMailProgramFolder(dir, fixtures);
  std::filesystem::copy(samples / "web/upload.htm", dir.path() / "web/upload.htm");
  dir.WriteFile("web/m.htm",
                "<% var m = MailMessageFromMimeStr('From: \"Ann\" <a@x>\\r\\n"
                "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\\r\\n\\r\\nbody'); %>"
                "<%= m.subject %>|<%= m.sender.name %>|<%= m.sender.address %>|<%= m.body %>");
  // The message the app folder's document tests decode with a stand-in
  // decoder, here through the real one, which differs from the stand-in
  // where the decoder's own rules say so: it lists no recipients, wraps
  // the HTML part in a page that names its charset, and takes a text
  // without headers as a message (its body) rather than failing.
  dir.WriteFile(
      "web/eml.htm",
      "<% var m = MailMessageFromMimeStr(" +
          JsLiteral(ReadFixture(std::filesystem::path(fixtures) / "app/multipart_mail.eml")) +
          "); var a = m.attachments.Child(0); %>"
          "<%= m.date %>|<%= m.sender.name %>|<%= m.sender.address %>|<%= m.subject %>|"
          "<%= m.body %>|<%= HtmlEncode(m.html_body) %>|<%= m.recipients.ChildNum %>|"
          "<%= m.attachments.ChildNum %>|<%= a.name %>|<%= a.data %>|"
          "<% try { MailMessageFromMimeStr('not mime'); %>decoded<% } catch (e) { %>"
          "<%= e %><% } %>");
  // An attachment large enough to be decoded into a temporary file.
  std::string rows;
  for (int i = 0; i < 15000; ++i) rows += "row " + std::to_string(i) + "\n";
  BmStr rows_base64 = EncodeBase64(rows.data(), rows.size());
  std::string rows_lines;
  for (size_t at = 0; at < rows_base64.length; at += 76) {
    rows_lines += std::string(rows_base64.Text() + at, std::min<size_t>(76, rows_base64.length - at));
    rows_lines += "\r\n";
  }
  dir.WriteFile("web/big.htm",
                "<% var m = MailMessageFromMimeStr(" +
                    JsLiteral("Subject: rows\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\nsee rows\r\n--b\r\n"
                              "Content-Type: text/plain; name=\"rows.txt\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n" +
                              rows_lines + "--b--\r\n") +
                    "); var a = m.attachments.Child(0); %><%= a.name %>|<%= a.data %>|");
  std::string upload = dir.WriteFile("a.txt", "line 1\r\n--not a delimiter\r\n");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailtest", port);
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base + "/m.htm; echo; " +
                       "curl -s " + base + "/eml.htm; echo; " + "curl -s " + base + "/big.htm; echo; " +
                       "curl -s -F " +
                       ShellQuote("file=@" + upload) + " " + base +
                       "/upload.htm | tr -d '\\r'; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  EXPECT_EQ(out,
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|Ann|a@x|body\n"
            "07.12.2026 10:30:00|Ann Lee|ann@example.org|Quarterly report|"
            "The report is attached.|&lt;html>&lt;meta http-equiv=&quot;Content-Type&quot; "
            "content=&quot;text/html; charset=utf-8&quot;>&lt;body>&lt;p>The report is "
            "&lt;b>attached&lt;/b>.&lt;/p>&lt;/body>&lt;/html>|0|1|q4.csv|region,total\nnorth,12\n|"
            "decoded\n"
            "rows.txt|" + rows + "|\n"
            "Received a.txt: line 1\n--not a delimiter\n\nrc=0")
      << dir.ReadFile("out");
}

}  // namespace
