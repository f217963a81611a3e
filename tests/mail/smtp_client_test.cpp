// The SMTP client against a python3 SMTP sink on 127.0.0.1 (plain with
// STARTTLS, and TLS from the first byte, certificates of a throwaway CA):
// the dialogue as the sink recorded it, the transcript, the transfer of
// the text, refusals and the script members' checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_registry.h"
#include "base/thread_error.h"
#include "forms/form_settings.h"
#include "host/disk_files.h"
#include "host/host_hooks.h"
#include "mail/bm_smtp_client.h"
#include "mail_test_peers.h"
#include "net/net_test_peer.h"
#include "net/tls_test_certs.h"
#include "support/command_peer.h"
#include "util/global_settings.h"

namespace mailtest {
namespace {

// Binary mode keeps each CR LF as it is on disk, which the byte comparison with the sink's file
// relies on. A file that cannot be opened reads as an empty text.
std::string ReadPathFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The sink of tests/fixtures/mail/smtp_peer.py, killed with the test.
class SmtpSink {
 public:
  // Starts the peer with the directory it writes to and the server's certificate and key, then
  // waits for the line that tells its ports. The constructor cannot fail a test itself, so a
  // failed start shows only as ports left at 0.
  SmtpSink()
      : peer_({nettest::kPython, std::string(getenv("TARVO_FIXTURES")) + "/mail/smtp_peer.py",
               dir_.path().string(), nettest::TestCerts::Get().Path("server.crt"),
               nettest::TestCerts::Get().Path("server.key")}) {
    // Without a first line in time both ports stay 0, which SetUp turns into a test failure.
    if (!peer_.WaitForOutput("\n", nettest::kPeerStartSeconds)) return;
    std::istringstream words(peer_.output());
    std::string ready;
    // The line holds a word, the plain port and the TLS port, parted by blanks; the word is read
    // only to step over it.
    words >> ready >> plain >> tls;
  }
  std::string Plain() const { return "localhost:" + std::to_string(plain); }
  std::string Tls() const { return "localhost:" + std::to_string(tls); }
  std::string Dialogue() const { return ReadFile("dialogue.txt"); }
  // A file the sink has not written reads as empty instead of failing, so Dialogue can be called
  // at any moment.
  std::string ReadFile(const std::string& name) const {
    return std::filesystem::exists(dir_.path() / name) ? dir_.ReadFile(name) : "";
  }

  int plain = 0;
  int tls = 0;

 private:
  // Declared before peer_, because members are built in this order and the peer gets this path as
  // an argument. Destruction runs the other way, so the process ends before its directory object
  // does.
  TempDir dir_;
  nettest::PeerProcess peer_;
};

class SmtpClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can take the sink and
  // client_ as given.
  void SetUp() override {
    ASSERT_TRUE(nettest::TestCerts::Get().ok());
    ASSERT_NE(sink_.plain, 0) << "the SMTP sink did not start";
    // TLS verification has to accept the throwaway CA, so its certificate is named before any
    // client connects. The variable belongs to the whole process and is unset in TearDown.
    setenv("SSL_CERT_FILE", nettest::TestCerts::Get().Path("ca.crt").c_str(), 1);
    InstallHostHooks();  // the disk behind the message copy
    RegisterSmtpClientMembers();
    client_ = new BmSmtpClient();
  }
  // Runs even when SetUp stopped early. The client is released before the transcript ends, and
  // what the tests changed outside the fixture is put back.
  void TearDown() override {
    client_->Release();
    transcript_.reset();
    unsetenv("SSL_CERT_FILE");
    // The settings outlive the test, so a configured greeting domain would reach the next one. The
    // pair is missing when no test has obtained it yet, hence the check.
    if (NameValuePair* pair = GlobalSettings.Find("SMTP-EHLO-DOMAIN")) pair->value = BmStr();
  }
  // Recording starts only on request, because one test checks what happens without a transcript.
  // Until then Transcript returns an empty text.
  void StartTranscript() { transcript_.emplace(); }
  std::string Transcript() const { return transcript_ ? transcript_->Text() : ""; }
  // A mail with both body forms and two attachments: one named by the content id that the HTML's
  // img tag refers to, the other by a plain file name. The sender can be chosen because the sink
  // refuses DATA for a certain address. The fixed date keeps the record the same on each run.
  MimeMessageRecord Mail(const char* sender = "ann@x.test") {
    MimeMessageRecord mail;
    mail.date = DateTime::Make(2024, 3, 5, 14, 7, 9, 0);
    mail.senderAddress = Str(sender);
    mail.recipients.push_back({Str("bob@x.test"), Str("Bob Stone")});
    mail.subject = Str("Report");
    mail.body = Str("text body");
    mail.htmlBody = Str("<p>see <img src=\"cid:img1@x\"></p>");
    mail.attachments.push_back({Str("cid:img1@x"), BmStr(), Str("PNGDATA")});
    mail.attachments.push_back({Str("r.txt"), BmStr(), Str("attached")});
    return mail;
  }

  SmtpSink sink_;
  // The namespace is needed here: inside this class the plain name means the method Transcript,
  // not the type.
  std::optional<mailtest::Transcript> transcript_;
  BmSmtpClient* client_ = nullptr;
};

TEST_F(SmtpClientTest, StartTlsLoginAndMessageTransfer) {
  StartTranscript();
  // On the plain port this makes StartSession ask for STARTTLS after the first EHLO.
  client_->useTls = true;
  ASSERT_EQ(client_->StartSession(Str(sink_.Plain())), 0) << ErrorText();
  ASSERT_EQ(client_->AuthLogin(Str("user"), Str("secret pw")), 0) << ErrorText();
  ASSERT_EQ(client_->SendMailRecord(Mail()), 0) << ErrorText();
  // Dots at line starts are doubled, lone LF and CR become CR LF.
  ASSERT_EQ(client_->SendEnvelopeAndData(Str("ann@x.test"),
                                         {{Str("a@x.test"), BmStr()}, {Str("b@x.test"), BmStr()}},
                                         Str(".first\nsecond\r..third\r\nlast\r\n")),
            0)
      << ErrorText();
  ASSERT_EQ(client_->Quit(), 0);
  EXPECT_EQ(client_->state, kSmtpNotConnected);

  std::string dialogue = sink_.Dialogue();
  // The comparison stops before AUTH LOGIN and so covers just the start of the session. EHLO
  // appears twice because what a server offers before the handshake no longer counts after it, and
  // the client has to ask again inside TLS.
  EXPECT_EQ(dialogue.substr(0, dialogue.find("C: AUTH LOGIN")),
            "S: 220 peer ready\nC: EHLO client\nS: 250-peer greets client\nS: 250-AUTH LOGIN\n"
            "S: 250-STARTTLS\nS: 250 8BITMIME\nC: STARTTLS\nS: 220 go ahead\nTLS\n"
            "C: EHLO client\nS: 250-peer greets client\nS: 250-AUTH LOGIN\nS: 250-STARTTLS\n"
            "S: 250 8BITMIME\n");
  // Each recipient gets its own RCPT command, and the reply is read before the next one goes out.
  EXPECT_NE(dialogue.find("C: RCPT TO:<a@x.test>\nS: 250 2.1.5 Ok\nC: RCPT TO:<b@x.test>\n"),
            std::string::npos);
  // The second message has number 1, and this file keeps the dots doubled as they were sent.
  // ".first" became "..first", and the lone LF after "second" would have been a lone CR's equal:
  // both end as CR LF, so "..third" starts a line and gains a dot. The last CR LF is the one sent
  // before the closing dot line, added although the text already ended in one.
  EXPECT_EQ(sink_.ReadFile("1.wire"), "..first\r\nsecond\r\n...third\r\nlast\r\n\r\n");

  // python3 reads the built message as sent.
  std::string script = std::string(getenv("TARVO_FIXTURES")) + "/mail/read_built.py";
  // The script wants a file name, so the stored message is written to a directory of its own
  // first.
  TempDir copy;
  std::string eml = copy.WriteFile("0.eml", sink_.ReadFile("0.eml"));
  std::string read = RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(eml));
  EXPECT_NE(read.find("subject\tReport\n"), std::string::npos) << read;
  // The script prints one line for each part, with the content in base64 as the last field, so the
  // comparison does not depend on how the message encoded the part.
  EXPECT_NE(read.find("part\ttext/html\t\t\tPHA+c2VlIDxpbWcgc3JjPSJjaWQ6aW1nMUB4Ij48L3A+\n"),
            std::string::npos)
      << read;
  EXPECT_NE(read.find("part\ttext/plain\tr.txt\t\tYXR0YWNoZWQ="), std::string::npos) << read;

  // The transcript: time-stamped lines, the secrets masked.
  std::string transcript = Transcript();
  // The pattern is tied to a line start and demands hh:mm:ss and a tab before the command, so EHLO
  // inside another line would not match.
  EXPECT_TRUE(
      std::regex_search(transcript, std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d\\tEHLO client\r\n")))
      << transcript;
  EXPECT_NE(transcript.find("\t--------- SSL mode enabled ---------\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("\tAUTH LOGIN\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("\t250-STARTTLS\r\n"), std::string::npos);
  // The login travels in base64, so that is the form to search for; the plain words would be
  // absent even from an unmasked transcript.
  EXPECT_EQ(transcript.find("dXNlcg=="), std::string::npos);      // "user"
  EXPECT_EQ(transcript.find("c2VjcmV0IHB3"), std::string::npos);  // "secret pw"
  // The mask has to be present as well, since the two searches above would also find nothing in an
  // empty transcript.
  EXPECT_NE(transcript.find("\t***\r\n"), std::string::npos);
  EXPECT_EQ(transcript.find("Subject"), std::string::npos);  // the text is not copied
  EXPECT_NE(transcript.find("\tQUIT\r\n"), std::string::npos);
}

TEST_F(SmtpClientTest, TlsPortGreetsAfterHandshakeWithConfiguredDomain) {
  StartTranscript();
  // Obtain makes sure the pair exists, so the result of Find in the next line can be used without
  // a check.
  ASSERT_NE(GlobalSettings.Obtain("SMTP-EHLO-DOMAIN"), nullptr);
  GlobalSettings.Find("SMTP-EHLO-DOMAIN")->value = Str("mail.test");
  // On this port the handshake comes before the greeting, so the dialogue opens with TLS. In the
  // STARTTLS test that mark comes only after the first EHLO.
  client_->useTlsPort = true;
  client_->useTls = true;  // no STARTTLS over TLS
  ASSERT_EQ(client_->StartSession(Str(sink_.Tls())), 0) << ErrorText();
  ASSERT_EQ(client_->Quit(), 0);
  std::string dialogue = sink_.Dialogue();
  // The expected opening is exactly 40 characters long: 4 for the TLS line, 18 for the greeting
  // and 18 for the EHLO line.
  EXPECT_EQ(dialogue.substr(0, 40), "TLS\nS: 220 peer ready\nC: EHLO mail.test\n");
  EXPECT_EQ(dialogue.find("C: STARTTLS"), std::string::npos) << dialogue;
  EXPECT_NE(Transcript().find("\t--------- SSL mode ---------\r\n"), std::string::npos);
}

TEST_F(SmtpClientTest, RefusedEhloFallsBackToHelo) {
  ASSERT_NE(GlobalSettings.Obtain("SMTP-EHLO-DOMAIN"), nullptr);
  // The sink answers an EHLO with this domain with 500. The session still starts, because the
  // client then tries HELO, and it does so with the name client instead of the configured domain.
  GlobalSettings.Find("SMTP-EHLO-DOMAIN")->value = Str("refuse.ehlo");
  ASSERT_EQ(client_->StartSession(Str(sink_.Plain())), 0) << ErrorText();
  ASSERT_EQ(client_->Quit(), 0);
  EXPECT_NE(sink_.Dialogue().find("C: EHLO refuse.ehlo\nS: 500 no EHLO here\nC: HELO client\n"),
            std::string::npos);
}

TEST_F(SmtpClientTest, RefusalsAndUnsafeAddresses) {
  ASSERT_EQ(client_->StartSession(Str(sink_.Plain())), 0) << ErrorText();
  // A refused login does not end the session; the calls below go on over the same connection.
  EXPECT_EQ(client_->AuthLogin(Str("user"), Str("wrong")), 8);
  // A heading of the client's own comes first, then the server's reply line after a CR LF. The
  // refusals further down carry the reply alone.
  EXPECT_EQ(ErrorText(),
            "SMTP authentication failed:\r\n535 5.7.8 Authentication credentials invalid");

  // A refused second recipient: no DATA.
  EXPECT_EQ(
      client_->SendEnvelopeAndData(
          Str("ann@x.test"), {{Str("a@x.test"), BmStr()}, {Str("refuse@x"), BmStr()}}, Str("text")),
      8);
  EXPECT_EQ(ErrorText(), "550 5.1.1 <refuse@x> refused");
  // This has to be checked now, because the next call does send DATA and the dialogue only grows.
  EXPECT_EQ(sink_.Dialogue().find("C: DATA"), std::string::npos);

  // A refused DATA: the text never follows.
  EXPECT_EQ(client_->SendMailRecord(Mail("refuse-data@x.test")), 8);
  EXPECT_EQ(ErrorText(), "554 5.5.1 no data for you");
  // The refusal leaves the session open, so the caller may send another mail or quit.
  EXPECT_EQ(client_->state, kSmtpConnected);

  // CR LF in an address would write a command of its own.
  MimeMessageRecord injected = Mail();
  injected.recipients[0].address = Str("bob@x.test>\r\nRCPT TO:<evil@x.test");
  EXPECT_EQ(client_->SendMailRecord(injected), 8);
  EXPECT_EQ(ErrorText(), "Invalid character in recipient address");
  // A lone LF is enough for the refusal, and the sender is checked as the recipients are.
  EXPECT_EQ(client_->SendEnvelopeAndData(Str("a@x\nb"), {{Str("c@x"), BmStr()}}, Str("t")), 8);
  EXPECT_EQ(ErrorText(), "Invalid character in sender address");
  MimeMessageRecord none = Mail();
  none.recipients.clear();
  EXPECT_EQ(client_->SendMailRecord(none), 8);
  EXPECT_EQ(ErrorText(), "No recipients specified.");
  ASSERT_EQ(client_->Quit(), 0);

  std::string dialogue = sink_.Dialogue();
  EXPECT_EQ(dialogue.find("Subject"), std::string::npos) << dialogue;
  EXPECT_EQ(dialogue.find("evil"), std::string::npos) << dialogue;
  // QUIT comes directly after the refused DATA, so the three calls with bad or missing addresses
  // sent nothing at all, not even the start of an envelope.
  EXPECT_NE(dialogue.find("S: 554 5.5.1 no data for you\nC: QUIT\n"), std::string::npos)
      << dialogue;
}

TEST_F(SmtpClientTest, MessageCopyOnlyWithTranscriptOrDebugSwitch) {
  std::filesystem::path logs = std::filesystem::path(TextOf(GetAppDirectoryPath())) / "Logs";
  std::filesystem::create_directories(logs);
  // The copy has a fixed place outside the test's own directories, so one left by an earlier run
  // would make the first check fail.
  std::filesystem::remove(logs / "mime_message.mht");
  ASSERT_EQ(client_->StartSession(Str(sink_.Plain())), 0) << ErrorText();
  ASSERT_EQ(client_->SendMailRecord(Mail()), 0) << ErrorText();
  EXPECT_FALSE(std::filesystem::exists(logs / "mime_message.mht"));
  EXPECT_EQ(Transcript(), "");

  // The switch is global; it goes back to false right after the call, before a check could end the
  // test.
  ShowDebugMsg = true;
  ASSERT_EQ(client_->SendMailRecord(Mail()), 0) << ErrorText();
  ShowDebugMsg = false;
  EXPECT_TRUE(std::filesystem::exists(logs / "mime_message.mht"));
  // Removed so that the copy found below can only come from the mail sent with a transcript.
  std::filesystem::remove(logs / "mime_message.mht");

  StartTranscript();
  ASSERT_EQ(client_->SendMailRecord(Mail()), 0) << ErrorText();
  // The sink stores the CR LF that ends the text before the dot line too.
  EXPECT_EQ(ReadPathFile(logs / "mime_message.mht") + "\r\n", sink_.ReadFile("2.eml"));
  std::filesystem::remove(logs / "mime_message.mht");
  ASSERT_EQ(client_->Quit(), 0);
}

TEST_F(SmtpClientTest, ScriptMembersCheckStateArgumentsAndRestriction) {
  JsEnvironment restricted;
  restricted.restricted = 1;
  BmVariant made;
  // In a restricted environment both creating the object and opening a session return 21.
  EXPECT_EQ(SmtpClientFunction(0, nullptr, &restricted, JsSourcePos(), &made), 21);
  EXPECT_EQ(Call().Arg(StrValue(sink_.Plain().c_str())).On(client_, "OpenSession", &restricted),
            21);
  EXPECT_EQ(Call().On(client_, "OpenSession"), 16);
  // One argument is too few. The count is checked before the connection, as 16 comes back and not
  // the 8 for a missing session.
  EXPECT_EQ(Call().Arg(StrValue("u")).On(client_, "Authenticate"), 16);
  EXPECT_EQ(Call().On(client_, "CloseSession"), 8);
  EXPECT_EQ(ErrorText(), "Not connected");
  EXPECT_EQ(Call()
                .Arg(StrValue("a"))
                .Arg(StrValue("b"))
                .Arg(StrValue("c"))
                .On(client_, "SendMimeMessage"),
            8);
  EXPECT_EQ(ErrorText(), "Not connected");

  // The number 1 is refused while the text "1" just below is taken as true, so the accepted types
  // are narrower than a script writer might expect.
  EXPECT_EQ(client_->SetProperty(AtomOf("UseTLSPort"), IntValue(1)), 8);
  EXPECT_EQ(ErrorText(), "Value is not boolean");
  EXPECT_EQ(client_->SetProperty(AtomOf("UseTLSPort"), StrValue("1")), 0);
  EXPECT_TRUE(client_->useTlsPort);
  EXPECT_EQ(client_->SetProperty(AtomOf("UseTLSPort"), BoolValue(false)), 0);
  BmVariant value;
  // UseTLS can be set but not read, and reading it gives the same 15 as writing a read-only
  // property.
  EXPECT_EQ(client_->GetProperty(AtomOf("UseTLS"), &value), 15);

  ASSERT_EQ(Call().Arg(StrValue(sink_.Plain().c_str())).On(client_, "OpenSession"), 0)
      << ErrorText();
  // The second call is turned down without harm to the open session, which carries the mail sent
  // below.
  EXPECT_EQ(Call().Arg(StrValue(sink_.Plain().c_str())).On(client_, "OpenSession"), 8);
  EXPECT_EQ(ErrorText(), "Already connected");
  EXPECT_EQ(Call().Arg(StrValue("x")).On(client_, "SendMessage"), 3);  // not an element
  // Two recipients joined by ";", in order; the text as given.
  EXPECT_EQ(Call()
                .Arg(StrValue("ann@x.test"))
                .Arg(StrValue("a@x.test;b@x.test"))
                .Arg(StrValue("Subject: s\r\n\r\nbody"))
                .On(client_, "SendMimeMessage"),
            0)
      << ErrorText();
  EXPECT_EQ(Call().On(client_, "CloseSession"), 0);
  EXPECT_NE(sink_.Dialogue().find("C: RCPT TO:<a@x.test>\nS: 250 2.1.5 Ok\nC: RCPT TO:<b@x.test>"),
            std::string::npos);
  // Nothing is added to the given text but the CR LF that comes before the closing dot line.
  EXPECT_EQ(sink_.ReadFile("0.eml"), "Subject: s\r\n\r\nbody\r\n");
}

}  // namespace
}  // namespace mailtest
