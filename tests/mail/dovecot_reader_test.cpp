// The IMAP mailbox reader against dovecot (scripts/mail_peers.sh): bytes
// fetched as stored, the unread filter and the \Seen flag as doveadm shows
// them, deletion expunged at the close, an untrusted certificate refused.
// Skips without the exported peer variables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mail/mailbox_readers.h"
#include "mail_test_peers.h"
#include "net/tcp_connect.h"
#include "support/command_peer.h"

namespace mailtest {
namespace {

// Runs BmImapReader against a live dovecot and checks the outcome from both sides: what the reader
// hands back, and what doveadm then reports about the same mailbox. SetUp takes the ports, the CA
// and the doveadm path from the environment, skips the test when one is absent, and creates a
// folder; Save puts messages into it and TearDown deletes it. The first test reads, flags and
// deletes over an upgraded connection, then connects again to see what is left unread. The second
// takes the CA away and expects Connect to fail.
class DovecotReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = getenv("TARVO_IMAP_PORT");
    const char* tls_port = getenv("TARVO_IMAPS_PORT");
    const char* ca = getenv("TARVO_MAIL_CA");
    const char* doveadm = getenv("TARVO_DOVEADM");
    if (port == nullptr || tls_port == nullptr || ca == nullptr || doveadm == nullptr) {
      GTEST_SKIP() << "TARVO_IMAP_PORT, TARVO_IMAPS_PORT, TARVO_MAIL_CA, TARVO_DOVEADM not set: "
                      "no dovecot (source scripts/mail_peers.sh; mail_peers_start)";
    }
    host_ = std::string("localhost:") + port;
    tls_host_ = std::string("localhost:") + tls_port;
    doveadm_ = doveadm;
    // The process id in the name keeps two runs against the same dovecot out of each other's
    // folder.
    folder_ = "Reader" + std::to_string(getpid());
    setenv("SSL_CERT_FILE", ca, 1);
    TcpDefaultConnTimeout = 20000;
    ASSERT_EQ(Doveadm("mailbox create -u tarvo " + folder_), "");
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp. doveadm_ is set only past the skip check, so an
    // empty one means that no folder was made and no process-wide setting was changed.
    if (doveadm_.empty()) return;
    (void)Doveadm("mailbox delete -u tarvo " + folder_);
    unsetenv("SSL_CERT_FILE");
    TcpDefaultConnTimeout = 0;
  }
  // Error output is merged into the result, so callers compare with an empty string to see that a
  // command went through quietly, and a complaint shows up in the failed check. The arguments
  // reach the shell as written: quoting inside them is the caller's job, as Save does for its file
  // name.
  std::string Doveadm(const std::string& arguments) const {
    return RunCommand(ShellQuote(doveadm_) + " " + arguments + " 2>&1");
  }
  void Save(const std::string& message) {
    TempDir dir;
    std::string file = dir.WriteFile("m.eml", message);
    ASSERT_EQ(Doveadm("save -u tarvo -m " + folder_ + " < " + ShellQuote(file)), "");
  }

  std::string host_, tls_host_, doveadm_, folder_;
};

TEST_F(DovecotReaderTest, FetchesBytesAsStoredAndKeepsFlagsAsDoveadmShows) {
  // Bytes above 127 and lines that begin with dots must come back unchanged; a reader that undid
  // dot-stuffing would turn "..two dots" into ".two dots".
  const std::string body = "\xD0\x9F\xD1\x80\xD0\xB8 8-bit\r\n.dot line\r\n..two dots\r\n";
  Save("Subject: First\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
  Save("Subject: Second\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond\r\n");
  {
    BmImapReader reader;
    reader.useTls = true;
    ASSERT_EQ(reader.Connect(Str(host_), Str("tarvo"), Str("secret"), Str(folder_), true), 0)
        << ErrorText();
    ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
    EXPECT_EQ(TextOf(reader.currentMessage.subject), "First");
    EXPECT_EQ(TextOf(reader.currentMessage.body), body);
    EXPECT_EQ(reader.SetReadFlag(), 0) << ErrorText();
    ASSERT_EQ(reader.ReadMessage(), 0) << ErrorText();
    EXPECT_EQ(TextOf(reader.currentMessage.subject), "Second");
    EXPECT_EQ(reader.DeleteMessage(), 0) << ErrorText();
    // Status 4 is the answer when no message is left, not a failure: two were saved and both have
    // been read.
    EXPECT_EQ(reader.ReadMessage(), 4);
    EXPECT_EQ(reader.Close(), 0) << ErrorText();
  }
  EXPECT_EQ(Doveadm("fetch -u tarvo 'hdr.subject flags' mailbox " + folder_),
            "hdr.subject: First\nflags: \\Seen");
  // Only unread messages: the first is read, the second gone.
  BmImapReader reader;
  ASSERT_EQ(reader.Connect(Str(host_), Str("tarvo"), Str("secret"), Str(folder_), true), 0)
      << ErrorText();
  EXPECT_EQ(reader.ReadMessage(), 4);
  EXPECT_EQ(reader.Close(), 0);
}

TEST_F(DovecotReaderTest, UntrustedCertificateIsRefused) {
  unsetenv("SSL_CERT_FILE");  // the system's trust store knows no test CA
  BmImapReader reader;
  reader.useTlsPort = true;
  EXPECT_NE(reader.Connect(Str(tls_host_), Str("tarvo"), Str("secret"), BmStr(), false), 0);
  BmImapReader upgraded;
  upgraded.useTls = true;
  EXPECT_NE(upgraded.Connect(Str(host_), Str("tarvo"), Str("secret"), BmStr(), false), 0);
}

}  // namespace
}  // namespace mailtest
