// The real program sends a mail message document through the SMTP sink
// with STARTTLS and AUTH LOGIN from a page's script; python3 reads what
// the sink stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "mail_program_folder.h"
#include "net/net_test_peer.h"
#include "net/tls_test_certs.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

TEST(MailSendProgramTest, PageSendsMailMessageDocumentOverStartTls) {
  const char* bin = getenv("TARVO_BIN");
  const char* fixtures = getenv("TARVO_FIXTURES");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(fixtures, nullptr);
  const nettest::TestCerts& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  TempDir sink_dir;
  nettest::PeerProcess sink({nettest::kPython, std::string(fixtures) + "/mail/smtp_peer.py",
                             sink_dir.path().string(), certs.Path("server.crt"),
                             certs.Path("server.key")});
  // The sink picks its port and prints it once it is up, so nothing can be read from its output
  // before the first full line. A line such as "ready 40025" leaves 40025 in smtp_port.
  ASSERT_TRUE(sink.WaitForOutput("\n", nettest::kPeerStartSeconds)) << sink.output();
  std::istringstream words(sink.output());
  std::string ready;
  int smtp_port = 0;
  words >> ready >> smtp_port;

  TempDir dir;
  PrepareMailProgramFolder(dir, fixtures);
  // The first attachment's name starts with "cid:" and repeats the address in the img tag, which
  // ties the image to the HTML body. The second has a plain file name and travels as an ordinary
  // attachment. UseTLS is set before OpenSession, as the session's opening is where STARTTLS takes
  // place.
  dir.WriteFile(
      "web/send.htm",
      "<% EnableLog('mail_trans');\n"
      "var m = MailMessage();\n"
      "m.sender.address = 'ann@x.test'; m.sender.name = 'Ann Lee';\n"
      "m.subject = 'Program report'; m.body = 'text body';\n"
      "m.html_body = '<p>see <img src=\"cid:img1@x\"></p>';\n"
      "var r = m.recipients.AddChild(); r.address = 'bob@x.test';\n"
      "var a = m.attachments.AddChild(); a.name = 'cid:img1@x'; a.data = 'PNGDATA';\n"
      "var b = m.attachments.AddChild(); b.name = 'r.txt'; b.data = 'attached';\n"
      "var c = SmtpClient(); c.UseTLS = true;\n"
      "c.OpenSession('localhost:" +
          std::to_string(smtp_port) +
          "');\n"
          "c.Authenticate('user', 'secret pw'); c.SendMessage(m); c.CloseSession(); %>sent");
  uint16_t port = nettest::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string ini = WriteMailProgramSettings(dir, "mailsend", port);
  // The first answer may take long on a busy machine: up to two minutes.
  std::string script = "SSL_CERT_FILE=" + ShellQuote(certs.Path("ca.crt")) + " " +
                       std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                       ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                       "for i in $(seq 2400); do curl -s -o /dev/null " + base +
                       "/ && break; sleep 0.05; done; curl -s " + base +
                       "/send.htm; echo; kill -TERM $pid; wait $pid; echo rc=$?";
  // The word "sent" stands after CloseSession in the page, so it shows that the script ran through
  // all its mail calls. rc=0 adds that the program ended normally on the TERM signal.
  EXPECT_EQ(RunCommand(script), "sent\nrc=0") << dir.ReadFile("out");

  std::string read =
      RunCommand("python3 " + ShellQuote(std::string(fixtures) + "/mail/read_built.py") + " " +
                 ShellQuote((sink_dir.path() / "0.eml").string()));
  // The tab-separated columns of a part are its type, file name, content ID and base64 content.
  // The "cid:" name turns into the content ID <img1@x> and the file name img1. The page's plain
  // body has no part of its own here, since the message has an HTML body too.
  EXPECT_EQ(read,
            "subject\tProgram report\n"
            "from\tAnn Lee <ann@x.test>\n"
            "to\tbob@x.test\n"
            "top\tmultipart/related\n"
            "defects\t0\n"
            "part\ttext/html\t\t\tPHA+c2VlIDxpbWcgc3JjPSJjaWQ6aW1nMUB4Ij48L3A+\n"
            "part\tapplication/binary\timg1\t<img1@x>\tUE5HREFUQQ==\n"
            "part\ttext/plain\tr.txt\t\tYXR0YWNoZWQ=")
      << sink_dir.ReadFile("dialogue.txt");
  std::string dialogue = sink_dir.ReadFile("dialogue.txt");
  // EHLO has to come again after the handshake, because SMTP makes the client drop what it learned
  // from the server before TLS.
  EXPECT_NE(dialogue.find("C: STARTTLS\nS: 220 go ahead\nTLS\nC: EHLO client\n"),
            std::string::npos);
  EXPECT_NE(dialogue.find("S: 235 2.7.0 Authentication successful"), std::string::npos);
  std::string transcript;
  // The log's file name may have more after "mail_trans", so the file is found by its beginning.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
    if (entry.path().filename().string().starts_with("mail_trans")) {
      transcript = dir.ReadFile(std::filesystem::relative(entry.path(), dir.path()).string());
    }
  }
  // This also guards the next check: an empty transcript would pass a test for missing text.
  EXPECT_NE(transcript.find("\tAUTH LOGIN\r\n"), std::string::npos) << transcript;
  // AUTH LOGIN carries the credentials in base64, so a password written to the log would appear in
  // encoded form and a search for the page's own wording would miss it.
  EXPECT_EQ(transcript.find("c2VjcmV0IHB3"), std::string::npos) << transcript;
}

}  // namespace
