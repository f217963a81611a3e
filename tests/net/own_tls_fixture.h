// Own TLS sessions in known states for the record and handshake tests: a
// session over a loopback connection whose far end is a raw socket, and
// fixed keys so that one session's writes are another's reads.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/raise_error.h"
#include "net/bm_tcp_conn.h"
#include "net/ssl_session.h"
#include "net_test_peer.h"

namespace nettest {

inline std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline const std::string kTestKey = "0123456789abcdefghijklmn";  // 24 bytes
inline const std::string kTestIv = "ivivivi!";
inline const std::string kTestMac = "mac-secret-of-twenty";

// A session whose far end is `peer`, a raw socket.
struct RawSession {
  Listener listener;
  BmTcpConn* conn = nullptr;
  SslSession* session = nullptr;
  int peer = -1;

  explicit RawSession(bool is_server, bool buffered = true) {
    int fd = ConnectClient(listener.port);
    peer = listener.Accept();
    conn = new BmTcpConn(fd, buffered);
    session = new SslSession(conn, is_server, BmStr::FromText("localhost"));
    EVP_DigestInit_ex(session->handshake_md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(session->handshake_sha1, EVP_sha1(), nullptr);
  }
  ~RawSession() {
    if (starter.joinable()) {
      if (peer >= 0) shutdown(peer, SHUT_RDWR);  // ends a handshake still waiting
      starter.join();
    }
    if (session != nullptr) session->Release();
    if (conn != nullptr) conn->Release();
    if (peer >= 0) close(peer);
  }
  // Both directions protected by the suite with the test keys, established.
  void Protect(int suite) {
    session->cipher_suite = suite;
    (void)session->SetCipherSuite();
    for (SslSession::CipherState* state : {&session->read_cipher, &session->write_cipher}) {
      state->key = kTestKey.substr(0, session->key_length);
      state->iv = kTestIv.substr(0, session->iv_length);
      (void)session->InstallCipherKeys(state);
    }
    session->read_mac_secret = session->write_mac_secret = kTestMac;
    session->read_encrypted = session->write_encrypted = true;
    session->handshake_state = SslSession::kEstablished;
    session->out_content_type = SslSession::kApplicationData;
  }
  void Establish() {
    session->handshake_state = SslSession::kEstablished;
    session->out_content_type = SslSession::kApplicationData;
  }
  // Runs the handshake on a thread; JoinStart waits for its status and
  // message.
  void StartInBackground() {
    starter = std::thread([this] {
      start_status = session->Start();
      start_message = GetLastRaisedMessageForTest();
    });
  }
  void JoinStart() {
    if (starter.joinable()) starter.join();
  }
  void ClosePeer() {
    close(peer);
    peer = -1;
  }
  std::thread starter;
  std::atomic<int> start_status{-1};
  std::string start_message;

  void SendRaw(const std::string& bytes) const { (void)!send(peer, bytes.data(), bytes.size(), 0); }
  std::string ReceiveRaw(size_t n) const { return ReadAll(peer, n); }
};

// Records as a session with the test keys writes them, one after another
// (sequence numbers and cipher state carry on).
struct RecordMaker {
  RawSession writer{false};
  explicit RecordMaker(int suite) { writer.Protect(suite); }
  std::string Make(int type, const std::string& data) {
    writer.session->out_content_type = type;
    (void)writer.session->WriteRecord(data.data(), data.size());
    std::string header = writer.ReceiveRaw(5);
    size_t length = static_cast<uint8_t>(header[3]) << 8 | static_cast<uint8_t>(header[4]);
    return header + writer.ReceiveRaw(length);
  }
};

inline std::string PlainRecord(int type, const std::string& data, int major = 3, int minor = 1) {
  return std::string{static_cast<char>(type), static_cast<char>(major), static_cast<char>(minor),
                     static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 255)} +
         data;
}

inline std::string HandshakeMessage(int type, const std::string& body) {
  return std::string{static_cast<char>(type), 0, static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 255)} +
         body;
}

}  // namespace nettest
