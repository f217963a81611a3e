// Modified UTF-7, and the IMAP client against a scripted python3 line
// server on 127.0.0.1: tags, quoting, response parsing, greetings,
// completions, TLS and the transcript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_registry.h"
#include "base/thread_error.h"
#include "mail/bm_imap_client.h"
#include "mail/imap_utf7.h"
#include "mail_test_peers.h"
#include "net/bm_conn_wrapper.h"
#include "net/net_test_peer.h"
#include "net/tls_test_certs.h"
#include "script/js_array.h"

namespace mailtest {
namespace {

// Tests the modified UTF-7 coding of folder names and BmImapClient as a whole. The client tests
// give a LinePeer the server's half of a conversation, drive the client through Call or directly
// through its session, and compare the status, the error text, the parsed result and the lines the
// peer received. In a script ">" sends a line, ">>" sends bytes without a line end, "<" waits for
// a line and "tls" switches to TLS. Tags count up from A001 in a session, so the order of commands
// must match the tags in the script.
constexpr char kPrivet[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
constexpr char kSent[] =
    "\xD0\x9E\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8B"
    "\xD0\xB5";  // Отправленные

// Cases run in both directions, so the encoded form must be exactly the one listed. The six
// letters of kPrivet are 12 bytes of UTF-16, which give the 16 Base64 characters between "&" and
// "-".
TEST(ImapUtf7Test, EncodesAndDecodesNames) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"&", "&-"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {kPrivet, "&BB8EQAQ4BDIENQRC-"},
      {kSent, "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},  // "/" travels as ","
      {std::string("a/") + kPrivet + "/b", "a/&BB8EQAQ4BDIENQRC-/b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(EncodeImapUtf7(Str(c.text))), c.encoded);
    EXPECT_EQ(TextOf(DecodeImapUtf7(Str(c.encoded))), c.text);
  }
  EXPECT_EQ(TextOf(DecodeImapUtf7(Str("a&BB8E"))), "a&BB8E");  // no closing "-"
}

TEST(ImapUtf7Test, FollowsTheProcessCodePage) {
  // The code page belongs to the process, so it is set back to 65001 at the end. The checks
  // between are EXPECTs, which go on after a mismatch and let that line be reached.
  SetProcessCodePage(1251);
  const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  EXPECT_EQ(TextOf(EncodeImapUtf7(Str(privet_1251))), "&BB8EQAQ4BDIENQRC-");
  EXPECT_EQ(TextOf(DecodeImapUtf7(Str("&BB8EQAQ4BDIENQRC-"))), privet_1251);
  // U+4E2D is not in windows-1251: its default character.
  EXPECT_EQ(TextOf(DecodeImapUtf7(Str("x&Ti0-y"))), "x?y");
  SetProcessCodePage(65001);
}

// Gives a test a new client_ and drops the reference to it in TearDown; tests that create further
// clients release them themselves. SSL_CERT_FILE points at the test CA, which is what lets the TLS
// peers pass the certificate check.
class ImapClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nettest::TestCerts::Get().ok());
    setenv("SSL_CERT_FILE", nettest::TestCerts::Get().Path("ca.crt").c_str(), 1);
    RegisterJsArrayClass();
    RegisterImapClientMembers();
    client_ = new BmImapClient();
  }
  void TearDown() override {
    client_->Release();
    unsetenv("SSL_CERT_FILE");
    // Puts back the process-wide switch that the certificate test turns off, so that it does not
    // leak into later tests.
    TlsVerifyCert = true;
  }
  std::string Transcript() const { return transcript_.Text(); }

  mailtest::Transcript transcript_;
  BmImapClient* client_ = nullptr;
};

TEST_F(ImapClientTest, TagsQuotingAndParsedResponses) {
  LinePeer peer(
      "> * OK ready\n<\n> * 5 EXISTS\n> * OK [UNSEEN 2] noted\n> A001 OK done\n<\n> A002 OK done\n"
      "<\n> A003 OK logged in\n"
      "<\n> * 5 EXISTS\n> * OK [UIDVALIDITY 7] ok\n> A004 OK [READ-WRITE] selected\n"
      "<\n> A005 OK selected\n"
      "<\n> * 1 FETCH (BODY[] {5}\n>> he)lo\n> )\n> A006 OK fetched\n"
      "<\n> * LIST (\\HasNoChildren) \"/\" INBOX\n> * LIST () \"/\" &BB8EQAQ4BDIENQRC-\n"
      "> A007 OK listed\n"
      "<\n> * NO [ALERT] careful\n> A008 NO Invalid credentials\n");
  ASSERT_NE(peer.port, 0);
  ASSERT_EQ(Call().Arg(peer.Host().c_str()).On(client_, "OpenSession"), 0) << ErrorText();
  // Both refusals, the second open and the folder before a login, come without a command being
  // sent: the NOOP that follows still carries tag A001.
  EXPECT_EQ(Call().Arg(peer.Host().c_str()).On(client_, "OpenSession"), 8);
  EXPECT_EQ(ErrorText(), "Session already opened");
  EXPECT_EQ(Call().Arg("").On(client_, "SelectFolder"), 8);
  EXPECT_EQ(ErrorText(), "Not authenticated");
  {
    Call call;
    EXPECT_EQ(call.Arg("NOOP").On(client_, "RunCommand"), 0) << ErrorText();
    EXPECT_EQ(Show(call.result), "[['EXISTS'],[]]");  // the number is the status word
  }
  {
    // An empty argument differs from none: the dialogue below has '' after the NOOP of A002 and
    // nothing after that of A001. The peer sends no untagged line this time, so the result is an
    // empty list.
    Call call;
    EXPECT_EQ(call.Arg("NOOP").Arg("").On(client_, "RunCommand"), 0) << ErrorText();
    EXPECT_EQ(Show(call.result), "[]");
  }
  ASSERT_EQ(Call().Arg("us er").Arg("p\"w\\ &x").On(client_, "Authenticate"), 0) << ErrorText();
  // An empty name selects INBOX, as the A004 line of the dialogue shows.
  EXPECT_EQ(Call().Arg("").On(client_, "SelectFolder"), 0) << ErrorText();
  EXPECT_EQ(Call().Arg(kPrivet).On(client_, "SelectFolder"), 0) << ErrorText();
  {
    Call call;
    // The count {5} makes the next five bytes the value, so the ")" inside "he)lo" does not close
    // the list; the one on the following line does.
    EXPECT_EQ(call.Arg("FETCH").Arg("1 BODY[]").On(client_, "RunCommand"), 0) << ErrorText();
    EXPECT_EQ(Show(call.result), "[['FETCH',['BODY[]','he)lo']]]");
  }
  {
    Call call;
    // RunCommand passes the argument text on without quoting it, so the caller writes the ""
    // itself. In the answer the encoded folder name is decoded back to kPrivet.
    EXPECT_EQ(call.Arg("LIST").Arg("\"\" *").On(client_, "RunCommand"), 0) << ErrorText();
    EXPECT_EQ(Show(call.result),
              std::string("[[['\\HasNoChildren'],'/','INBOX'],[[],'/','") + kPrivet + "']]");
  }
  // A NO completion gives status 8 and its own text becomes the error; the untagged NO [ALERT]
  // line before it does not.
  EXPECT_EQ(Call().Arg("NOOP").On(client_, "RunCommand"), 8);
  EXPECT_EQ(ErrorText(), "NO Invalid credentials");

  std::string dialogue = peer.Dialogue("C: A008 NOOP");
  // The whole record is compared, so a command sent by one of the calls refused above would show
  // up here.
  EXPECT_EQ(dialogue,
            "C: A001 NOOP\nC: A002 NOOP ''\nC: A003 LOGIN \"us er\" \"p\\\"w\\\\ &x\"\n"
            "C: A004 SELECT INBOX\nC: A005 SELECT \"&BB8EQAQ4BDIENQRC-\"\n"
            "C: A006 FETCH 1 BODY[]\nC: A007 LIST \"\" *\nC: A008 NOOP\n");
  std::string transcript = Transcript();
  // The arguments of LOGIN are masked in the transcript, the user name as well as the password.
  EXPECT_NE(transcript.find("\tA003 LOGIN ***\r\n"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("us er"), std::string::npos);
  // The literal's bytes raw, between two time-stamped lines.
  EXPECT_TRUE(std::regex_search(
      transcript,
      std::regex("\t\\* 1 FETCH \\(BODY\\[\\] \\{5\\}\r\nhe\\)lo\\d\\d:\\d\\d:\\d\\d\t\\)\r\n")))
      << transcript;
}

TEST_F(ImapClientTest, UnsafeArgumentsAreRefusedBeforeSending) {
  // The peer waits for one line and answers it with A1000. Had a refused command been sent, it
  // would have used up that wait and appeared in the dialogue.
  LinePeer peer("> * OK ready\n<\n> A1000 OK done\n");
  ASSERT_EQ(Call().Arg(peer.Host().c_str()).On(client_, "OpenSession"), 0) << ErrorText();
  // The line end would finish the NOOP, and the rest would reach the server as a second command,
  // A999 DELETE INBOX.
  EXPECT_EQ(Call().Arg("NOOP").Arg("x\r\nA999 DELETE INBOX").On(client_, "RunCommand"), 8);
  EXPECT_EQ(ErrorText(), "Invalid character in command arguments");
  EXPECT_EQ(Call().Arg("u").Arg("p\nw").On(client_, "Authenticate"), 8);
  EXPECT_EQ(ErrorText(), "Invalid character in password");
  // The counter holds the number of the next tag. At 1000 the tag becomes A1000, so three digits
  // are a minimum width and not a limit.
  client_->session.tagCounter = 1000;
  EXPECT_EQ(Call().Arg("NOOP").On(client_, "RunCommand"), 0) << ErrorText();
  EXPECT_EQ(peer.Dialogue("C: A1000 NOOP"), "C: A1000 NOOP\n");
}

TEST_F(ImapClientTest, MalformedLinesAndGreetings) {
  // Status 8 stands for a greeting that parses but is not accepted, 13 for a line that does not
  // parse. A null message leaves the error text unchecked.
  struct Case {
    const char* script;
    int status;
    const char* message;
  } cases[] = {
      {"> * PREAUTH\n", 8, "PREAUTH "},
      {"> + OK ready\n", 8, "Invalid server greeting"},
      {"> * BYE going\n", 8, "BYE "},
      {"> * BYE (going\n", 13, nullptr},  // words that are no items
      {"> ready\n", 13, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    LinePeer peer(c.script);
    BmImapClient* client = new BmImapClient();
    EXPECT_EQ(client->session.Open(Str(peer.Host())), c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(ErrorText(), c.message);
    }
    // A session that failed to open must not count as open, or later commands would be let
    // through.
    EXPECT_FALSE(client->session.opened);
    client->Release();
  }
  // Here the greeting is good and the answer to the first command is malformed. The scripts hold
  // no tagged completion, so the 13 has to come from the bad line itself.
  struct Reply {
    const char* lines;
  } replies[] = {
      {"> * 1 FETCH (BODY[] {5} x\n"},  // text after a literal's count
      {"> * 1 FETCH  (x)\n"},           // two blanks
      {"> * 1 FETCH (x\n"},             // an open list
      {"> * 1 FETCH [a b c]\n"},        // a third bracketed item
      {"> * 1 FETCH \"open\n"},
      {"> * 1 FETCH {99999999999}\n"},  // beyond the literal bound
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.lines);
    LinePeer peer(std::string("> * OK ready\n<\n") + r.lines);
    BmImapClient* client = new BmImapClient();
    ASSERT_EQ(client->session.Open(Str(peer.Host())), 0) << ErrorText();
    Call call;
    EXPECT_EQ(call.Arg("FETCH").On(client, "RunCommand"), 13);
    client->Release();
  }
}

TEST_F(ImapClientTest, StartTlsTlsPortAndCertificateChecks) {
  // The peer changes to TLS right after its OK to STARTTLS, so the NOOP already travels encrypted;
  // the dialogue shows TLS between A001 and A002.
  LinePeer plain("> * OK ready\n<\n> A001 OK begin\ntls\n<\n> A002 OK done\n");
  client_->session.useTls = true;
  // The property takes no integer, not even 1, but does take the string "1".
  EXPECT_EQ(client_->SetProperty(AtomOf("UseTLS"), IntValue(1)), 8);
  EXPECT_EQ(ErrorText(), "Value is not boolean");
  ASSERT_EQ(client_->SetProperty(AtomOf("UseTLS"), StrValue("1")), 0);
  ASSERT_EQ(client_->session.Open(Str(plain.Host())), 0) << ErrorText();
  EXPECT_EQ(client_->session.RunCommand("NOOP", false, ""), 0) << ErrorText();
  EXPECT_EQ(plain.Dialogue("C: A002"), "C: A001 STARTTLS\nTLS\nC: A002 NOOP\n");
  EXPECT_NE(Transcript().find("\t--------- SSL mode enabled ---------\r\n"), std::string::npos);

  // With TLS from the first byte there is no STARTTLS, so the NOOP is the first command and gets
  // A001.
  LinePeer tls("> * OK ready\n<\n> A001 OK done\n", true);
  BmImapClient* second = new BmImapClient();
  second->session.useTlsPort = true;
  ASSERT_EQ(second->session.Open(Str(tls.Host())), 0) << ErrorText();
  EXPECT_EQ(second->session.RunCommand("NOOP", false, ""), 0) << ErrorText();
  second->Release();
  EXPECT_NE(Transcript().find("\t--------- SSL mode ---------\r\n"), std::string::npos);

  // A self-signed certificate: refused while checks are on.
  LinePeer untrusted("> * OK ready\n", true, "self");
  BmImapClient* third = new BmImapClient();
  third->session.useTlsPort = true;
  EXPECT_NE(third->session.Open(Str(untrusted.Host())), 0);
  TlsVerifyCert = false;
  // The same client opens again after the refusal, so a failed Open must leave the session fit for
  // another try.
  EXPECT_EQ(third->session.Open(Str(untrusted.Host())), 0) << ErrorText();
  third->Release();
}

}  // namespace
}  // namespace mailtest
