/*
 * Checks the TLS 1.0 key derivation and record layer against the openssl command line, so that the
 * expected bytes come from a second implementation. The first tests compare the PRF and the
 * cutting of its key block. The record tests drive one session over a raw peer: written records
 * are read back as bytes, and handmade records are sent in to see which status and message a read
 * gives. Each record case builds a fresh session, because cipher state and MAC sequence numbers
 * carry over from record to record.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/raise_error.h"
#include "net/tls_prf.h"
#include "own_tls_fixture.h"
#include "support/command_peer.h"
#include "support/log_capture.h"

namespace {

using nettest::HexOf;
using nettest::PlainRecord;
using nettest::RawSession;

// Takes digits in pairs and drops a lone last character, so 40 digits and a newline still give 20
// bytes. A pair that does not start as a number makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(TlsPrfTest, EqualsOpenSslKdf) {
  struct Case {
    std::string secret, label, seed;
    size_t n;
  } cases[] = {
      {std::string(48, '\x0b'), "master secret", std::string(64, '\x21'), 48},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL", "key expansion", "seed", 104},
      {"odd-length secret!", "client finished", std::string(36, '\x7f'), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // TLS1-PRF takes one seed, so the label goes in front of it as the PRF defines. The secret and
    // seed travel as hex because they may hold bytes a shell argument can't carry.
    std::string oracle =
        RunCommand("openssl kdf -keylen " + std::to_string(c.n) +
                   " -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + HexOf(c.secret) +
                   " -kdfopt hexseed:" + HexOf(c.label + c.seed) + " TLS1-PRF | tr -d ':'");
    std::string lower;
    for (char ch : oracle) {
      if (isxdigit(static_cast<unsigned char>(ch))) lower += static_cast<char>(tolower(ch));
    }
    oracle = lower;
    EXPECT_EQ(HexOf(TlsPrf(c.secret, c.label, c.seed, c.n)), oracle);
  }
  // Asking for more output must only extend the stream: the first 12 bytes stay the same whether
  // 12 or 48 are wanted.
  std::string s(48, 's');
  EXPECT_EQ(TlsPrf(s, "x", "y", 12), TlsPrf(s, "x", "y", 48).substr(0, 12));
}

// No socket is needed, as nothing is sent. Both ends get the same randoms and pre-master secret,
// so one side's write keys must be the other's read keys.
TEST(OwnTlsKeysTest, BothSidesDeriveTheSameKeysCutAtTheirOffsets) {
  for (int suite : {0x0005, 0x000A}) {
    SCOPED_TRACE(suite);
    auto* conn = new BmTcpConn(platform::kNoSocket, true);
    auto* client = new SslSession(conn, false);
    auto* server = new SslSession(conn, true);
    std::string pre_master = std::string{3, 1} + std::string(46, 'p');
    for (SslSession* s : {client, server}) {
      s->client_random = std::string(32, 'c');
      s->server_random = std::string(32, 's');
      s->cipher_suite = suite;
      ASSERT_EQ(s->SetCipherSuite(), 0);
      s->DeriveKeys(pre_master);
    }
    EXPECT_EQ(client->master_secret, server->master_secret);
    // Key expansion takes the server random first, then the client random. The block holds two MAC
    // secrets, two keys and two IVs: 2*20 + 2*16 = 72 bytes for RC4, which has no IV, and 2*20 +
    // 2*24 + 2*8 = 104 for 3DES.
    std::string block = TlsPrf(client->master_secret, "key expansion",
                               std::string(32, 's') + std::string(32, 'c'), suite == 5 ? 72 : 104);
    size_t k = client->key_length, v = client->iv_length;
    EXPECT_EQ(client->write_mac_secret, block.substr(0, 20));
    EXPECT_EQ(client->read_mac_secret, block.substr(20, 20));
    EXPECT_EQ(client->write_cipher.key, block.substr(40, k));
    EXPECT_EQ(client->read_cipher.key, block.substr(40 + k, k));
    EXPECT_EQ(client->write_cipher.iv, block.substr(40 + 2 * k, v));
    EXPECT_EQ(client->read_cipher.iv, block.substr(40 + 2 * k + v, v));
    EXPECT_EQ(40 + 2 * k + 2 * v, suite == 5 ? 72u : 104u);
    EXPECT_EQ(client->write_cipher.key, server->read_cipher.key);
    EXPECT_EQ(client->read_cipher.key, server->write_cipher.key);
    EXPECT_EQ(client->write_mac_secret, server->read_mac_secret);
    EXPECT_EQ(client->write_cipher.iv, server->read_cipher.iv);
    client->Release();
    server->Release();
    conn->Release();
  }
}

// data + HMAC-SHA1 + padding, protected by the oracle.
std::string OracleRecordBody(const std::string& cipher_args, const std::string& data, bool pad) {
  TempDir dir;
  // The MAC covers an 8-byte sequence number, the type, the version and the data length before the
  // data itself. The zeros make this right only for the first record under a key, and the single
  // length byte limits data to 255 bytes.
  std::string head =
      std::string(8, '\0') + std::string{23, 3, 1, 0, static_cast<char>(data.size())};
  std::string mac_input = dir.WriteFile("mac", head + data);
  std::string mac =
      Unhex(RunCommand("openssl mac -digest SHA1 -macopt hexkey:" + HexOf(nettest::kTestMac) +
                       " -in " + mac_input + " HMAC"));
  std::string plain = data + mac;
  if (pad) {
    // Counts 20 MAC bytes and the padding length byte. Empty data gives p = 8 - 21 % 8 = 3, so 4
    // bytes are added and the body is 24 long. For "abc", 24 % 8 is 0 and p is 8, not 0: 9 bytes
    // are added and the body is 32 long, a whole block more than the minimum.
    size_t p = 8 - (data.size() + 21) % 8;
    plain.append(p + 1, static_cast<char>(p));
  }
  std::string input = dir.WriteFile("plain", plain);
  return Unhex(RunCommand("openssl enc " + cipher_args + " -nopad -in " + input +
                          " | xxd -p | tr -d '\\n'"));
}

TEST(OwnTlsRecordTest, ProtectedRecordsEqualTheOracle) {
  struct Case {
    int suite;
    std::string data;
    size_t length;
    std::string cipher;
  } cases[] = {
      {0x000A, "", 24,
       "-des-ede3-cbc -K " + HexOf(nettest::kTestKey) + " -iv " + HexOf(nettest::kTestIv)},
      {0x000A, "abc", 32,
       "-des-ede3-cbc -K " + HexOf(nettest::kTestKey) + " -iv " + HexOf(nettest::kTestIv)},
      {0x0005, "abc", 23,
       "-rc4 -provider legacy -provider default -K " + HexOf(nettest::kTestKey.substr(0, 16))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // A new session for each case keeps the sequence number at zero, which the oracle's MAC input
    // assumes.
    RawSession s(false);
    s.Protect(c.suite);
    ASSERT_EQ(s.session->WriteRecord(c.data.data(), c.data.size()), 0);
    std::string header = s.ReceiveRaw(5);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(HexOf(header.substr(0, 3)), "170301");
    std::string body = s.ReceiveRaw(c.length);
    // Comparing the low length byte is enough, since the expected lengths are below 256.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(header[4])), c.length);
    EXPECT_EQ(HexOf(body), HexOf(OracleRecordBody(c.cipher, c.data, c.suite == 0x000A)));
  }
}

TEST(OwnTlsRecordTest, BrokenRecordsAreRefused) {
  nettest::RecordMaker maker(0x000A);
  std::string des_record = maker.Make(23, "hello");
  std::string changed = des_record;
  // Byte 8 lies in the first cipher block, after the 5-byte header. In CBC the change spoils that
  // block and the next one only, so the padding at the end still decrypts properly and the MAC
  // check has to catch it.
  changed[8] = static_cast<char>(changed[8] ^ 1);
  struct Case {
    const char* name;
    int suite;  // 0: plain records
    std::string bytes;
    // A close_notify is an orderly end, so it has its own status 7 and no message, while the other
    // cases raise an error with status 8.
    int status;
    const char* message;
  } cases[] = {
      {"3DES 20 bytes", 0x000A, PlainRecord(23, std::string(20, 'x')), 8,
       "SSL padding length is too big"},
      {"changed byte", 0x000A, changed, 8, "MAC mismatch"},
      {"fatal 70", 0, PlainRecord(21, std::string{2, 70}), 8,
       "SSL peer fatal error: #70[protocol_version]"},
      {"level 3", 0, PlainRecord(21, std::string{3, 40}), 8, "Invalid SSL alert level: 3"},
      {"version 2.0", 0, PlainRecord(23, "x", 2, 0), 8, "Invalid SSL protocol version: 2"},
      {"20,000 bytes", 0, PlainRecord(23, std::string(20000, 'x')), 8,
       "SSL record is too long: 20000"},
      {"close_notify", 0, PlainRecord(21, std::string{1, 0}), 7, nullptr},
      {"renegotiation", 0, PlainRecord(22, std::string{0, 0, 0, 0}), 8,
       "Unexpected SSL handshake record"},
      {"unknown type", 0, PlainRecord(24, "x"), 8, "Invalid SSL message content type: 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSession s(true);
    if (c.suite != 0) {
      s.Protect(c.suite);
    } else {
      s.Establish();
    }
    s.SendRaw(c.bytes);
    char buf[64];
    uint64_t count = 0;
    ASSERT_EQ(s.session->Read(buf, sizeof buf, &count), c.status);
    if (c.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
    }
  }
}

TEST(OwnTlsRecordTest, EmptyRc4FragmentAndWarningsPass) {
  ScopedLogCapture log;
  RawSession s(true);
  s.Protect(0x0005);
  nettest::RecordMaker maker(0x0005);
  // Made in its own statement because the operands of + may be evaluated in either order. The
  // maker's RC4 stream and sequence number advance with each record, so records must be made in
  // the order they are sent.
  std::string empty = maker.Make(23, "");
  s.SendRaw(empty + maker.Make(21, std::string{1, 90}));
  ASSERT_EQ(s.session->ReadRecord(), 0) << GetLastRaisedMessageForTest();  // MAC only
  EXPECT_EQ(s.session->read_avail, 0u);
  std::string empty_again = maker.Make(23, "");
  s.SendRaw(empty_again + maker.Make(23, "after"));
  char buf[16];
  uint64_t count = 0;
  // The empty fragment must not look like the end of data: Read goes on to the record that has
  // some.
  ASSERT_EQ(s.session->Read(buf, sizeof buf, &count), 0);
  EXPECT_EQ(std::string(buf, count), "after");
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"SSL peer warning: #90"});
}

TEST(OwnTlsRecordTest, WritesFillWholeRecords) {
  RawSession s(false);
  s.Establish();
  std::string data(16348, 'w');
  uint64_t count = 0;
  // 16,347 bytes (0x3fdb) fill one record exactly, so nothing stays behind. One byte more sends
  // the same full record and leaves 1 byte pending.
  ASSERT_EQ(s.session->Write(data.data(), 16347, &count), 0);
  EXPECT_EQ(s.session->write_pending, 0u);  // straight from the caller's memory
  // Takes the first record off the socket, so that the header checked below belongs to the second
  // write.
  EXPECT_EQ(s.ReceiveRaw(5 + 16347).size(), 5u + 16347);
  ASSERT_EQ(s.session->Write(data.data(), 16348, &count), 0);
  EXPECT_EQ(s.session->write_pending, 1u);
  std::string record = s.ReceiveRaw(5 + 16347);
  EXPECT_EQ(HexOf(record.substr(0, 5)), "1703013fdb");
}

TEST(OwnTlsRecordTest, PushedBackBytesAreReadFirst) {
  RawSession s(true);
  s.Establish();
  s.SendRaw(PlainRecord(23, std::string(100, 'r')));
  char buf[128];
  uint64_t count = 0;
  ASSERT_EQ(s.session->Read(buf, sizeof buf, &count), 0);
  ASSERT_EQ(count, 100u);
  // The first read emptied the 100-byte record and the peer sends nothing more, so the next read
  // can only be served from these 10 bytes.
  ASSERT_EQ(s.session->PushBack("0123456789", 10), 0);
  ASSERT_EQ(s.session->Read(buf, sizeof buf, &count), 0);
  EXPECT_EQ(std::string(buf, count), "0123456789");
}

}  // namespace
