// The IMAP and POP3 mailbox readers and the script classes MailboxReader
// and PopClient against scripted python3 servers on 127.0.0.1: commands in
// order, fallbacks, refusals, dot-unstuffing and the transcript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ui_text.h"
#include "mail/bm_imap_client.h"
#include "mail/mail_reader_classes.h"
#include "mail/mailbox_readers.h"
#include "mail_test_peers.h"
#include "net/tcp_connect.h"

namespace mailtest {
namespace {

// The line starting with a dot must come back unchanged over IMAP, where the literal's length
// marks the end and no dot is doubled.
const std::string kMessage =
    "From: \"Ann Lee\" <ann@x.test>\r\nTo: bob@x.test\r\nSubject: Reader test\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nline one\r\n"
    ".dot line\r\n";

// One untagged FETCH answer: the header line with the literal's size, the raw message, then the
// closing bracket. The tagged OK line is left to the calling script, as its tag depends on how
// many commands came before.
std::string FetchReply(const std::string& number, const std::string& item) {
  return "> * " + number + " FETCH (" + item + " {" + std::to_string(kMessage.size()) + "}\n" +
         SendBytesStep(kMessage) + "> )\n";
}

class MailboxReaderTest : public ::testing::Test {
 protected:
  // The certificate file is set before a test connects, so TLS connections can check the test
  // servers against the test authority. The member tables are registered first because the tests
  // call script methods by name.
  void SetUp() override {
    ASSERT_TRUE(nettest::TestCerts::Get().ok());
    setenv("SSL_CERT_FILE", nettest::TestCerts::Get().Path("ca.crt").c_str(), 1);
    RegisterJsArrayClass();
    RegisterMailReaderMembers();
    RegisterImapClientMembers();
    TcpDefaultConnTimeout = 20000;  // a script that stops answering fails the test
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    // The timeout is a global of the whole process, so it is put back for tests that run later in
    // the same binary.
    TcpDefaultConnTimeout = 0;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the log is on for the
  // whole test and starts in a fresh folder each time.
  Transcript transcript_;
};

TEST_F(MailboxReaderTest, ImapReadsSearchedMessagesInOrderAndExpungesAfterDeleting) {
  // SEARCH answers 3 and 7, and the reader takes them in that order. For 7 the server refuses
  // BODY.PEEK[] under tag A006, so the reader tries again with RFC822.PEEK under a new tag, A007,
  // and gets the message from that.
  LinePeer peer(
      "> * OK ready\n<\n> A001 OK logged in\n<\n> A002 OK selected\n"
      "<\n> * SEARCH 3 7\n> A003 OK searched\n"
      "<\n" +
      FetchReply("3", "BODY[]") +
      "> A004 OK fetched\n<\n> A005 OK stored\n"
      "<\n> A006 BAD no peeking\n<\n" +
      FetchReply("7", "RFC822") +
      "> A007 OK fetched\n<\n> A008 OK stored\n<\n> A009 OK expunged\n");
  BmImapReader reader;
  // The empty folder name selects INBOX, and with the last argument true the search sent is
  // UNSEEN.
  ASSERT_EQ(reader.Connect(Str(peer.Host()), Str("us er"), Str("p\"w"), BmStr(), true), 0)
      << ErrorText();
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "Reader test");
  EXPECT_EQ(TextOf(reader.currentMessage.senderName), "Ann Lee");
  EXPECT_EQ(TextOf(reader.currentMessage.body), "line one\r\n.dot line\r\n");
  EXPECT_EQ(reader.SetReadFlag(), 0) << ErrorText();
  // Both messages have the same text, so the subject is cleared to prove that the second read
  // fills it anew.
  reader.currentMessage.subject = BmStr();
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "Reader test");
  EXPECT_EQ(reader.DeleteMessage(), 0) << ErrorText();
  // 4 is the answer once the found numbers are used up; it is an end mark, not a failure with a
  // text.
  EXPECT_EQ(reader.ReadMessage(), 4);
  EXPECT_EQ(reader.Close(), 0);
  // The space and the quote in the credentials need IMAP quoting: p"w goes out as "p\"w". PEEK
  // keeps the fetch from marking a message as read, so \Seen is set just by the explicit STORE for
  // 3.
  EXPECT_EQ(peer.Dialogue("A009"),
            "C: A001 LOGIN \"us er\" \"p\\\"w\"\nC: A002 SELECT INBOX\nC: A003 SEARCH UNSEEN\n"
            "C: A004 FETCH 3 (BODY.PEEK[])\nC: A005 STORE 3 +FLAGS (\\Seen)\n"
            "C: A006 FETCH 7 (BODY.PEEK[])\nC: A007 FETCH 7 (RFC822.PEEK)\n"
            "C: A008 STORE 7 +FLAGS (\\Deleted)\nC: A009 EXPUNGE\n");
  std::string transcript = transcript_.Text();
  EXPECT_NE(transcript.find("\tA001 LOGIN ***\r\n"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("us er"), std::string::npos);
  EXPECT_NE(transcript.find("\t---start---\r\n" + kMessage), std::string::npos) << transcript;
}

TEST_F(MailboxReaderTest, ImapRefusalsBecomeUserErrors) {
  LinePeer wrong("> * OK ready\n<\n> A001 NO [AUTHENTICATIONFAILED] Invalid credentials\n");
  BmImapReader reader;
  // 8 is the code for a failure with a text for the user. A refused LOGIN gives the general login
  // text in place of the server's own line.
  EXPECT_EQ(reader.Connect(Str(wrong.Host()), Str("u"), Str("p"), BmStr(), false), 8);
  EXPECT_EQ(ErrorText(), TextOf(GetUiText("errors.invalid_login", "Invalid login.")));
  LinePeer missing("> * OK ready\n<\n> A001 OK in\n<\n> A002 NO [NONEXISTENT] none\n");
  // The same reader connects again after a failure, and its tags start over at A001.
  EXPECT_EQ(reader.Connect(Str(missing.Host()), Str("u"), Str("p"), Str("Spam"), false), 8);
  EXPECT_NE(ErrorText().find("Spam"), std::string::npos) << ErrorText();
  EXPECT_EQ(missing.Dialogue("SELECT"), "C: A001 LOGIN \"u\" \"p\"\nC: A002 SELECT \"Spam\"\n");
  // A line break in the folder name would end the SELECT line and start a second command. Connect
  // turns the name down itself, so the error is its own text and not the one for a missing folder.
  EXPECT_EQ(reader.Connect(Str(missing.Host()), Str("u"), Str("p"), Str("a\r\nb"), false), 8);
  EXPECT_EQ(ErrorText(), "Invalid character in folder name");
}

TEST_F(MailboxReaderTest, Pop3ReadsUnstuffedMessagesAndReportsRefusals) {
  // The first two replies are in lower case, so the status word must be matched without regard to
  // case.
  LinePeer peer(
      "> +ok POP3 ready\n<\n> +ok\n<\n> +OK logged in\n<\n> +OK 2 messages\n"
      "> 1 120\n> 2 348\n> .\n"
      "<\n> +OK message\n" +
      SendBytesStep("From: a@x.test\r\nSubject: Dots\r\n\r\n..\r\n...x\r\nend\r\n.\r\n") +
      "<\n> -ERR gone\n<\n> +OK deleted\n<\n> +OK bye\n");
  BmPop3Reader reader;
  ASSERT_EQ(reader.Connect(Str(peer.Host()), Str("user"), Str("secret pw")), 0) << ErrorText();
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "Dots");
  // One leading dot is taken off each stuffed line: ".." becomes "." and "...x" becomes "..x". The
  // lone dot ends the message and is not part of the body.
  EXPECT_EQ(TextOf(reader.currentMessage.body), ".\r\n..x\r\nend\r\n");
  // The refused RETR still moves the reader on to message 2: the DeleteMessage below sends DELE 2,
  // and the read after it finds the list used up.
  EXPECT_EQ(reader.ReadMessage(), 8);
  EXPECT_EQ(ErrorText(), "-ERR gone");
  // POP3 has no read flag, so this fails without sending a command; the dialogue below has no line
  // for it.
  EXPECT_EQ(reader.SetReadFlag(), 8);
  EXPECT_EQ(ErrorText(), "Read/unread flag is not supported for POP3");
  EXPECT_EQ(reader.DeleteMessage(), 0) << ErrorText();
  EXPECT_EQ(reader.ReadMessage(), 4);
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(peer.Dialogue("QUIT"),
            "C: USER user\nC: PASS secret pw\nC: LIST\nC: RETR 1\nC: RETR 2\nC: DELE 2\nC: QUIT\n");
  std::string transcript = transcript_.Text();
  EXPECT_NE(transcript.find("\tConnected to " + peer.Host() + "\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("\tPASS ***\r\n"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("secret"), std::string::npos);
  EXPECT_NE(transcript.find("\t-ERR gone\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("\tReadResp() failed.\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("\t2 348\r\n"), std::string::npos);

  LinePeer refused("> +OK ready\n<\n> +OK\n<\n> -ERR [AUTH] no\n");
  EXPECT_EQ(reader.Connect(Str(refused.Host()), Str("user"), Str("bad")), 8);
  EXPECT_EQ(ErrorText(), TextOf(GetUiText("errors.invalid_login", "Invalid login.")));
  // A second visit starts with an empty list.
  LinePeer empty("> +OK ready\n<\n> +OK\n<\n> +OK\n<\n> +OK 0 messages\n> .\n<\n> +OK bye\n");
  ASSERT_EQ(reader.Connect(Str(empty.Host()), Str("user"), Str("pw")), 0) << ErrorText();
  EXPECT_EQ(reader.ReadMessage(), 4);
  EXPECT_EQ(reader.Close(), 0);
}

TEST_F(MailboxReaderTest, Pop3StlsGoesOnToUserAfterTheHandshake) {
  // After the handshake the script waits for a command at once. POP3 sends no second greeting
  // after STLS, so a client that waited for one would hang until the timeout.
  LinePeer peer(
      "> +OK ready\n<\n> +OK begin TLS\ntls\n<\n> +OK\n<\n> +OK\n<\n> +OK\n> .\n<\n> +OK bye\n");
  BmPop3Reader reader;
  reader.useTls = true;
  ASSERT_EQ(reader.Connect(Str(peer.Host()), Str("user"), Str("pw")), 0) << ErrorText();
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(peer.Dialogue("QUIT"), "C: STLS\nTLS\nC: USER user\nC: PASS pw\nC: LIST\nC: QUIT\n");
  EXPECT_NE(transcript_.Text().find("\t--------- SSL mode enabled ---------\r\n"),
            std::string::npos);
}

TEST_F(MailboxReaderTest, MailboxReaderOptionsAndStates) {
  auto* reader = new XmMailboxReader();
  BmVariant value;
  // 3 means that the object is in the wrong state for the call, here that no mailbox is open. The
  // missing arguments two lines on give 16 instead.
  EXPECT_EQ(reader->GetProperty(AtomOf("TotalCount"), &value), 3);
  EXPECT_EQ(Call().On(reader, "ReadNextMessage"), 3);
  EXPECT_EQ(Call().On(reader, "OpenMailbox"), 16);
  EXPECT_EQ(Call().Arg("pop").Arg("bad name=1").On(reader, "OpenMailbox"), 8);
  EXPECT_EQ(ErrorText(), "Invalid connect options.");

  // This server speaks TLS from the first byte, which is what useTLSPort asks for. The option is
  // written without a value, and the mailbox type "POP" in capitals.
  LinePeer tls("> +OK ready\n<\n> +OK\n<\n> +OK\n<\n> +OK\n> .\n<\n> +OK bye\n", true);
  std::string options = "server=" + tls.Host() + ";login=user;password=pw;useTLSPort";
  ASSERT_EQ(Call().Arg("POP").Arg(options.c_str()).On(reader, "OpenMailbox"), 0) << ErrorText();
  EXPECT_TRUE(reader->pop3.useTlsPort);
  // An open POP3 mailbox answers TotalCount with null and no error, unlike the closed one above.
  EXPECT_EQ(reader->GetProperty(AtomOf("TotalCount"), &value), 0);
  EXPECT_EQ(value.kind, kKindNull);
  {
    // The end of the mailbox reaches the script as the value false, where the reader beneath
    // reports code 4.
    Call next;
    EXPECT_EQ(next.On(reader, "ReadNextMessage"), 0) << ErrorText();
    EXPECT_EQ(Show(next.result), "'false'");
  }
  // The mailbox is open but no message was read, so there is none to hand out or mark.
  EXPECT_EQ(reader->GetProperty(AtomOf("Message"), &value), 3);
  EXPECT_EQ(Call().On(reader, "MarkMessageAsRead"), 3);
  EXPECT_EQ(Call().On(reader, "CloseMailbox"), 0);
  EXPECT_EQ(Call().On(reader, "CloseMailbox"), 3);

  LinePeer plain("> +OK ready\n<\n> +OK\n<\n> +OK\n<\n> +OK\n> .\n<\n> +OK bye\n");
  options = "server=" + plain.Host() + ";login=user;password=pw;useTLS=True";
  ASSERT_EQ(Call().Arg("pop").Arg(options.c_str()).On(reader, "OpenMailbox"), 0) << ErrorText();
  // Written as useTLS=True the option leaves the flag off, and the script has no STLS step, so the
  // session must go on in plain text.
  EXPECT_FALSE(reader->pop3.useTls);
  reader->Release();  // closes the open mailbox
  EXPECT_NE(plain.Dialogue("QUIT").find("C: QUIT"), std::string::npos);
}

TEST_F(MailboxReaderTest, PopClientListsAndChecksItsState) {
  LinePeer peer(
      "> +OK ready\n<\n> +OK\n<\n> +OK\n<\n> +OK\n> 1 120\n> 2 348\n> .\n"
      "<\n> +OK deleted\n<\n> +OK bye\n");
  auto* client = new XmPopClient();
  EXPECT_EQ(Call().Arg(IntValue(1)).On(client, "ReadMessage"), 8);
  EXPECT_EQ(ErrorText(), "Not connected");
  // Without its argument the call gives 16 even though the client is not connected, so the
  // argument count is checked before the state.
  EXPECT_EQ(Call().On(client, "ReadMessage"), 16);
  ASSERT_EQ(Call().Arg(peer.Host().c_str()).On(client, "OpenSession"), 0) << ErrorText();
  EXPECT_EQ(Call().Arg(peer.Host().c_str()).On(client, "OpenSession"), 8);
  EXPECT_EQ(ErrorText(), "Already connected");
  ASSERT_EQ(Call().Arg("user").Arg("pw").On(client, "Authenticate"), 0) << ErrorText();
  {
    Call list;
    ASSERT_EQ(list.On(client, "GetList"), 0) << ErrorText();
    // The server lists "1 120" and "2 348"; the script gets the message numbers without the sizes.
    EXPECT_EQ(Show(list.result), "['1','2']");
  }
  EXPECT_EQ(Call().Arg(IntValue(2)).On(client, "DeleteMessage"), 0) << ErrorText();
  EXPECT_EQ(Call().On(client, "CloseSession"), 0) << ErrorText();
  EXPECT_EQ(client->state, 0);
  client->Release();
  EXPECT_EQ(peer.Dialogue("QUIT"), "C: USER user\nC: PASS pw\nC: LIST\nC: DELE 2\nC: QUIT\n");
}

// None of these objects is ever connected, so an unrestricted call would fail with a state error
// or try to connect. Getting 21 each time shows that the restriction is checked before either.
TEST_F(MailboxReaderTest, RestrictedCallersReachNoServer) {
  LinePeer peer("> * OK ready\n<\n> A001 OK in\n");
  // Port 0 means that the server did not start, and then the empty dialogue at the end would prove
  // nothing.
  ASSERT_NE(peer.port, 0);
  JsEnvironment restricted;
  restricted.restricted = 1;
  std::string options = "server=" + peer.Host() + ";login=u;password=p";
  auto* imap = new BmImapClient();
  auto* reader = new XmMailboxReader();
  auto* pop = new XmPopClient();
  struct Case {
    BmObject* object;
    const char* method;
    std::vector<std::string> arguments;
  } cases[] = {
      {imap, "OpenSession", {peer.Host()}},  {imap, "Authenticate", {"u", "p"}},
      {imap, "RunCommand", {"NOOP"}},        {imap, "SelectFolder", {"INBOX"}},
      {reader, "OpenMailbox", {"imap", options}}, {reader, "ReadNextMessage", {}},
      {reader, "CloseMailbox", {}},          {pop, "OpenSession", {peer.Host()}},
      {pop, "Authenticate", {"u", "p"}},     {pop, "GetList", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Call call;
    // Each argument is passed as a string, and the Call is new for each case so that none carries
    // over.
    for (const std::string& argument : c.arguments) call.Arg(argument.c_str());
    EXPECT_EQ(call.On(c.object, c.method, &restricted), 21);
  }
  imap->Release();
  reader->Release();
  pop->Release();
  // With no text to wait for, Dialogue returns at once with what is recorded so far.
  EXPECT_EQ(peer.Dialogue(), "");
}

}  // namespace
}  // namespace mailtest
