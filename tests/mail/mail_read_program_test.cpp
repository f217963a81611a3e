// The real program reads one message with MailboxReader over IMAP and over
// POP3 (scripted python3 servers) and decodes the same text with
// MailMessageFromMimeStr: the three documents agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "js_literal.h"
#include "mail/mime_message_builder.h"
#include "mail_test_peers.h"
#include "support/command_peer.h"

namespace mailtest {
namespace {

// Builds the sample that both servers and the decoder share, so any difference in the page's
// output comes from the reading path. The body has a line starting with a dot because POP3 is the
// path that must stuff and unstuff it. One attachment and an HTML body make the decoder walk
// several parts.
std::string BuiltMessage() {
  MimeMessageRecord mail;
  mail.date = DateTime::Make(2024, 3, 5, 14, 7, 9, 0);
  mail.senderAddress = Str("ann@x.test");
  mail.senderName = Str("Ann Lee");
  mail.recipients.push_back({Str("bob@x.test"), BmStr()});
  mail.subject = Str("Read back");
  mail.body = Str("text body\r\n.dot line");
  mail.htmlBody = Str("<p>html body</p>");
  mail.attachments.push_back({Str("r.txt"), BmStr(), Str("attached bytes")});
  BmBlock out;
  EXPECT_EQ(BuildMimeMessage(mail, &out), 0);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

// Gives text the form of a POP3 multi-line reply: a line starting with a dot gets a second one,
// and a lone dot ends the reply. "a\r\n.b" becomes "a\r\n..b\r\n.\r\n". Text ending in CR LF gains
// no empty line, since start then equals the size and the loop stops; empty text gives just the
// closing dot.
std::string DotStuffed(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out += (line.starts_with(".") ? "." : "") + line + "\r\n";
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out + ".\r\n";
}

TEST(MailReadProgramTest, ImapPop3AndDecodedTextGiveEqualDocuments) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  ASSERT_TRUE(nettest::TestCerts::Get().ok());
  std::string message = BuiltMessage();
  // The number in braces must be the exact byte count of the message, because an IMAP client takes
  // that many bytes as the literal before it looks for the closing bracket. SEARCH names one
  // message, so the script holds one FETCH.
  LinePeer imap(
      "> * OK ready\n<\n> A001 OK in\n<\n> A002 OK selected\n<\n> * SEARCH 1\n"
      "> A003 OK\n<\n> * 1 FETCH (BODY[] {" +
      std::to_string(message.size()) + "}\n" + SendBytesStep(message) + "> )\n> A004 OK\n");
  // After the greeting, the replies answer USER, PASS, LIST, RETR and QUIT in that order. The
  // listing has its own closing dot; the message gets one from DotStuffed.
  LinePeer pop("> +OK ready\n<\n> +OK\n<\n> +OK\n<\n> +OK\n> 1 100\n> .\n<\n> +OK\n" +
               SendBytesStep(DotStuffed(message)) + "<\n> +OK bye\n");
  ASSERT_NE(imap.port, 0);
  ASSERT_NE(pop.port, 0);

  TempDir dir;
  PrepareMailProgramFolder(dir, fixtures);
  std::string options = ";login=user;password=pw;detect-html-body";
  // The page keeps r.Message before it asks for a second message, and closes the mailbox before
  // show reads the document.
  dir.WriteFile(
      "web/read.htm",
      "<% function show(m) { return m.subject + '|' + m.sender.name + '|' + m.sender.address +\n"
      "  '|' + m.body + '|' + m.html_body + '|' + m.attachments.Child(0).name + '|' +\n"
      "  m.attachments.Child(0).data + '|' + m.attachments.ChildNum + m.recipients.ChildNum; }\n"
      "function read(type, host) { var r = MailboxReader();\n"
      "  r.OpenMailbox(type, 'server=' + host + '" +
          options +
          "');\n"
          "  var got = r.ReadNextMessage(); var m = r.Message;\n"
          "  var more = r.ReadNextMessage(); r.CloseMailbox();\n"
          "  return got + ',' + more + '|' + show(m); }\n"
          "%><%= read('imap', '" +
          imap.Host() + "') %>\n<%= read('pop', '" + pop.Host() +
          "') %>\n<%= 'true,false|' + show(MailMessageFromMimeStr(" + JsLiteral(message) + ")) %>");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailread", port);
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base +
                       "/read.htm | tr -d '\\r'; echo; kill -TERM $pid; wait $pid; echo rc=$?";
  std::string out = RunCommand(script);
  // The closing "10" is two counts joined as text, one attachment and no recipients, because the
  // expression is already a string when they are added. Bodies show a bare line feed since tr
  // strips the carriage returns from the page.
  std::string expected =
      "true,false|Read back|Ann Lee|ann@x.test|text body\n.dot line|<html><meta "
      "http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><body><p>html "
      "body</p></body></html>|r.txt|attached bytes|10";
  EXPECT_EQ(out, expected + "\n" + expected + "\n" + expected + "\nrc=0") << dir.ReadFile("out");
}

}  // namespace
}  // namespace mailtest
