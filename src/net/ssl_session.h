// SslSession: the server's own TLS 1.0 (RFC 2246), used with "LEGACY-TLS".
//
// RSA key exchange and two suites, TLS_RSA_WITH_RC4_128_SHA (0x0005) and
// TLS_RSA_WITH_3DES_EDE_CBC_SHA (0x000A), over libcrypto's primitives. No
// session ids, compression, extensions, client certificates or
// renegotiation. Records are written as version 3.1; any 3.x is read.
// A record may carry at most 18,432 bytes (2^14 plus the expansion TLS
// allows); a longer one, or a handshake record after the handshake, ends
// the session.
//
// The record layer (ssl_session_record.cpp), the handshake
// (ssl_session_handshake.cpp) and the key schedule (ssl_session_keys.cpp)
// share the fields below; the handshake sets them, tests set them to drive
// the record layer directly.
//
// One thread at a time; no lock.
#pragma once

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <string>

#include "net/bm_conn_wrapper.h"

class BmBlock;
class BmTcpConn;

class SslSession : public BmConnWrapper {
 public:
  static constexpr uint64_t kReadBufferSize = 32768;
  static constexpr uint64_t kWriteBufferSize = 16347;
  static constexpr uint64_t kLongestRecord = 18432;
  static constexpr uint64_t kMacLength = 20;

  enum ContentType : int {
    kChangeCipherSpec = 20,
    kAlert = 21,
    kHandshake = 22,
    kApplicationData = 23
  };
  enum HandshakeState : int { kClientHandshake = 0, kServerHandshake = 1, kEstablished = 2 };

  struct CipherState {
    std::string key;
    std::string iv;
    RC4_KEY rc4;
    DES_key_schedule des[3];
    DES_cblock running_iv;
  };

  // A client session for host (checked against the server's certificate
  // with TlsVerifyCert), or a server session (host empty).
  SslSession(BmTcpConn* connection, bool is_server, const BmStr& host = BmStr());
  ~SslSession() override;

  BmStr GetClassName() const override { return BmStr::FromText("SslSession"); }

  // The whole handshake; 0 when established.
  [[nodiscard]] int Start() override;

  // Stream operations once established. Read hands out the bytes of one
  // record at most; 7 after the peer's close_notify.
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int PushBack(const void* bytes, uint64_t n) override;
  [[nodiscard]] int FlushOutput() override;
  // Sends what is pending and, when established, a close_notify alert;
  // drops the caller's reference and answers 0.
  [[nodiscard]] int Close() override;

  // Record layer.
  [[nodiscard]] int ReadRecord();
  [[nodiscard]] int WriteRecord(const void* data, uint64_t n);
  [[nodiscard]] int SetCipherSuite();
  [[nodiscard]] int InstallCipherKeys(CipherState* state);

  // Key schedule and Finished.
  void DeriveKeys(const std::string& pre_master);
  std::string ComputeFinishedData(bool sender_is_server);
  std::string BuildFinished();
  [[nodiscard]] int VerifyFinished(const std::string& body);

  // Handshake steps.
  [[nodiscard]] int ProcessHandshakeMessage();
  [[nodiscard]] int SendHandshakeMessage(int type, const std::string& body);
  std::string BuildClientHello();
  [[nodiscard]] int ParseClientHello(const std::string& body);
  [[nodiscard]] int ParseServerHello(const std::string& body);
  [[nodiscard]] int ParseCertificate(const std::string& body);
  [[nodiscard]] int BuildClientKeyExchange(std::string* body);
  [[nodiscard]] int ParseClientKeyExchange(const std::string& body);

  int handshake_state = kClientHandshake;
  uint8_t read_buffer[kReadBufferSize];
  uint64_t read_pos = 0;
  uint64_t read_avail = 0;
  uint8_t write_buffer[kWriteBufferSize];
  uint64_t write_pending = 0;
  int out_content_type = kHandshake;
  uint64_t read_seq = 0;
  uint64_t write_seq = 0;
  std::string client_random;
  std::string server_random;
  int cipher_suite = 0;
  int cipher_kind = 0;  // 1 RC4, 2 triple DES
  uint64_t key_length = 0;
  uint64_t iv_length = 0;
  bool is_block_cipher = false;
  uint64_t block_size = 0;
  EVP_PKEY* peer_key = nullptr;  // the server's key, client side
  bool read_encrypted = false;
  bool write_encrypted = false;
  CipherState read_cipher;
  CipherState write_cipher;
  EVP_MD_CTX* handshake_md5 = nullptr;
  EVP_MD_CTX* handshake_sha1 = nullptr;
  EVP_MD_CTX* finished_md5 = nullptr;
  EVP_MD_CTX* finished_sha1 = nullptr;
  std::string master_secret;
  std::string read_mac_secret;
  std::string write_mac_secret;
  BmStr host;
  // Client sessions: what is checked of the server's certificate.
  TlsClientChecks checks = TlsClientChecks::kBySetting;
  // The suites of the ClientHello, two bytes each (tests offer fewer).
  std::string offered_suites{0, 5, 0, 10};

 private:
  [[nodiscard]] int DecryptRecord(int type, uint8_t major, uint8_t minor, uint64_t length,
                                  uint64_t* plain_length);
  [[nodiscard]] int EncryptRecord(const uint8_t* data, uint64_t n);
  [[nodiscard]] int ProcessAlert();
  [[nodiscard]] int ReadExactFromWrapped(void* buffer, uint64_t n);
  [[nodiscard]] int SendChangeCipherSpec();
  [[nodiscard]] int CheckServerChain(void* chain);
  void SnapshotHandshakeHashes();
  void HashHandshakeBytes(const void* data, uint64_t n);
  std::string Mac(const std::string& secret, uint64_t seq, int type, uint8_t major, uint8_t minor,
                  const uint8_t* data, uint64_t n);
};

// Random bytes in 1..255 (the pre-master secret and hello randoms keep no
// zero byte).
std::string NonZeroRandomBytes(size_t n);
// 4 bytes of the current Unix time, big-endian, then 28 non-zero random bytes.
std::string MakeHelloRandom();

// Test seam: changes the pre-master secret a client is about to encrypt.
void SetPreMasterTamperForTest(void (*tamper)(std::string* pre_master));
