// A POP3 session stays in step with its server when a reply holds a line
// too long to keep: a message line is read past to the message's end, any
// other reply closes the session so that later calls fail plainly instead
// of reading the rest of that line as their own reply.
#include <gtest/gtest.h>

#include <string>

#include "mail/mail_reader_classes.h"
#include "mail/mailbox_readers.h"
#include "mail_test_peers.h"
#include "net/tcp_connect.h"

namespace mailtest {
namespace {

class Pop3StepTest : public ::testing::Test {
 protected:
  void SetUp() override { TcpDefaultConnTimeout = 20000; }
  void TearDown() override { TcpDefaultConnTimeout = 0; }
  Transcript transcript_;
};

std::string Message(const std::string& subject, const std::string& header_tail = "") {
  return "From: a@x.test\r\nSubject: " + subject + header_tail + "\r\n\r\nbody " + subject +
         "\r\n.\r\n";
}

const char kLogin[] = "> +OK ready\n<\n> +OK\n<\n> +OK in\n<\n> +OK\n> 1 9\n> 2 9\n> 3 9\n> .\n";

TEST_F(Pop3StepTest, ALongLineFailsItsMessageAndTheNextOneReads) {
  // The long line ends inside a read buffer, with the rest of the message
  // behind it; a line of a dot at the start of the next read follows.
  const std::string long_header = "\r\nX-Long: " + std::string(300000, 'a') + "\r\n.dotted";
  LinePeer peer(std::string(kLogin) + "<\n> +OK\n" + SendBytesStep(Message("one")) + "<\n> +OK\n" +
                SendBytesStep(Message("two", long_header)) + "<\n> +OK\n" +
                SendBytesStep(Message("three")) + "<\n> +OK bye\n");
  BmPop3Reader reader;
  ASSERT_EQ(reader.Connect(Str(peer.Host()), Str("u"), Str("p")), 0) << ErrorText();
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "one");
  EXPECT_EQ(reader.ReadMessage(), 8);
  EXPECT_EQ(ErrorText(), "Server line too long");
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "three");
  EXPECT_EQ(TextOf(reader.currentMessage.body), "body three\r\n");
  EXPECT_EQ(reader.ReadMessage(), 4);
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(peer.Dialogue("QUIT"),
            "C: USER u\nC: PASS p\nC: LIST\nC: RETR 1\nC: RETR 2\nC: RETR 3\nC: QUIT\n");
}

TEST_F(Pop3StepTest, ALongReplyLineClosesTheSession) {
  // A status line over the bound: nothing after it can be trusted to start
  // a reply, so the session ends and says so at the next call.
  LinePeer peer(std::string(kLogin) + "<\n" + SendBytesStep("+OK " + std::string(300000, 'x') + "\r\n") +
                "> +OK\n" + SendBytesStep(Message("two")));
  BmPop3Reader reader;
  ASSERT_EQ(reader.Connect(Str(peer.Host()), Str("u"), Str("p")), 0) << ErrorText();
  EXPECT_EQ(reader.ReadMessage(), 8);
  EXPECT_EQ(ErrorText(), "Server line too long");
  EXPECT_EQ(reader.ReadMessage(), 8);
  EXPECT_EQ(ErrorText(), "Not connected");
  EXPECT_EQ(reader.Close(), 0);
  // A new session reads on.
  LinePeer next(std::string(kLogin) + "<\n> +OK\n" + SendBytesStep(Message("one")));
  ASSERT_EQ(reader.Connect(Str(next.Host()), Str("u"), Str("p")), 0) << ErrorText();
  ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
  EXPECT_EQ(TextOf(reader.currentMessage.subject), "one");
}

}  // namespace
}  // namespace mailtest
