// The handshake of the own TLS 1.0: RSA key exchange, full handshake only
// (RFC 2246, section 7). The client checks the server's chain and name
// like the libssl sessions (TlsVerifyCert); the ClientHello carries no
// extensions. A ClientKeyExchange that does not decrypt to a well-formed
// pre-master secret goes on with a random one, chosen without a branch on
// the secret and without writing anything, so the handshake fails at the
// Finished message whatever the reason (no padding oracle, no timing
// difference); one neutral console log line says that it failed there.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "base/bm_block.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "net/bm_tcp_conn.h"
#include "net/open_ssl.h"
#include "net/own_tls_server_key.h"
#include "net/ssl_session.h"
#include "net/tls_host_name.h"

namespace {

// Runs the handshake as a loop: Start sends the ClientHello or waits for one, then
// ProcessHandshakeMessage reads one message per pass, acts on it and sends the answers until
// handshake_state is kEstablished. The hellos store both randoms and the suite, the key exchange
// message feeds DeriveKeys, and ChangeCipherSpec then installs the derived keys, so these steps
// cannot trade places. Sent messages are hashed in SendHandshakeMessage and received ones in
// ReadRecord; the Finished messages compare the two sides' hashes. The first nonzero status ends
// Start.
constexpr size_t kPreMasterLength = 48;

// When set, BuildClientKeyExchange calls it on the fresh pre-master secret before encrypting, so
// the changed bytes are both sent and used for the client's own keys.
void (*pre_master_tamper)(std::string*) = nullptr;

enum MessageType : int {
  kHelloRequest = 0,
  kClientHello = 1,
  kServerHello = 2,
  kCertificate = 11,
  kServerKeyExchange = 12,
  kServerHelloDone = 14,
  kClientKeyExchange = 16,
  kFinished = 20,
};

// Reads numbers and runs from a message body; 7 past its end.
struct BodyReader {
  const std::string& body;
  size_t at = 0;
  // The subtraction cannot wrap, because at moves only after this check and so stays within the
  // body. A null out skips the bytes.
  int Take(size_t n, std::string* out) {
    if (body.size() - at < n) return 7;
    if (out != nullptr) *out = body.substr(at, n);
    at += n;
    return 0;
  }
  // Big-endian: the bytes 01 2C give 0x01 << 8 | 0x2C = 300. On 7 neither the value nor the
  // position changes.
  int Number(size_t bytes, uint64_t* value) {
    if (body.size() - at < bytes) return 7;
    *value = 0;
    for (size_t i = 0; i < bytes; ++i) *value = *value << 8 | static_cast<uint8_t>(body[at + i]);
    at += bytes;
    return 0;
  }
  size_t Left() const { return body.size() - at; }
};

// Keeps only the low 16 bits, which MakeHelloRandom relies on when it passes the whole time for
// the lower half.
std::string Be16(uint64_t value) {
  return std::string{static_cast<char>(value >> 8 & 255), static_cast<char>(value & 255)};
}

int RaiseNumbered(const char* text, uint64_t number) {
  return RaiseError((text + std::to_string(number)).c_str());
}

using CertStack = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>;
// Frees the certificates together with the stack, so a certificate pushed onto a CertStack must
// not be freed on its own.
void FreeCertStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

}  // namespace

void SetPreMasterTamperForTest(void (*tamper)(std::string*)) { pre_master_tamper = tamper; }

// Draws batches of 64 and drops the zero bytes, since PKCS #1 padding and the callers here want
// none. A failed draw is repeated, so the result is never shorter than n.
std::string NonZeroRandomBytes(size_t n) {
  std::string out;
  while (out.size() < n) {
    unsigned char batch[64];
    if (RAND_bytes(batch, sizeof batch) != 1) continue;
    for (unsigned char byte : batch) {
      if (byte != 0 && out.size() < n) out += static_cast<char>(byte);
    }
  }
  return out;
}

// 32 bytes: the time in seconds as four big-endian bytes, then 28 random ones.
std::string MakeHelloRandom() {
  uint64_t now = static_cast<uint64_t>(time(nullptr));
  std::string out = Be16(now >> 16) + Be16(now);
  return out + NonZeroRandomBytes(28);
}

// An allocation may fail here without notice; Start checks the four contexts and answers 5.
SslSession::SslSession(BmTcpConn* connection, bool is_server, const BmStr& host_text)
    : BmConnWrapper(connection, is_server), host(host_text) {
  handshake_md5 = EVP_MD_CTX_new();
  handshake_sha1 = EVP_MD_CTX_new();
  finished_md5 = EVP_MD_CTX_new();
  finished_sha1 = EVP_MD_CTX_new();
}

// peer_key is still set when the handshake stopped between the server's certificate and the key
// exchange; the OpenSSL free functions accept null otherwise. Secrets and expanded key schedules
// are wiped before their memory is given back.
SslSession::~SslSession() {
  EVP_PKEY_free(peer_key);
  EVP_MD_CTX_free(handshake_md5);
  EVP_MD_CTX_free(handshake_sha1);
  EVP_MD_CTX_free(finished_md5);
  EVP_MD_CTX_free(finished_sha1);
  for (std::string* secret :
       {&master_secret, &read_mac_secret, &write_mac_secret, &read_cipher.key, &write_cipher.key}) {
    OPENSSL_cleanse(secret->data(), secret->size());
  }
  for (CipherState* state : {&read_cipher, &write_cipher}) {
    OPENSSL_cleanse(&state->rc4, sizeof state->rc4);
    OPENSSL_cleanse(state->des, sizeof state->des);
  }
}

int SslSession::Start() {
  if (int status = LoadOpenSslLibraries()) return status;
  if (handshake_md5 == nullptr || handshake_sha1 == nullptr || finished_md5 == nullptr ||
      finished_sha1 == nullptr) {
    return 5;
  }
  EVP_DigestInit_ex(handshake_md5, EVP_md5(), nullptr);
  EVP_DigestInit_ex(handshake_sha1, EVP_sha1(), nullptr);
  // Gives the finished pair a valid state, that of an empty transcript, before the first message
  // is hashed.
  SnapshotHandshakeHashes();
  if (is_server()) {
    // Must be set before the first read, because ParseClientHello refuses a hello in another
    // state.
    handshake_state = kServerHandshake;
  } else if (int status = SendHandshakeMessage(kClientHello, BuildClientHello())) {
    return status;
  }
  // A server passes here for ClientHello, ClientKeyExchange and Finished. ChangeCipherSpec takes
  // no pass of its own: ReadRecord handles it while the next message is being read.
  while (handshake_state != kEstablished) {
    if (int status = ProcessHandshakeMessage()) {
      // Past the client's ChangeCipherSpec only its Finished message is
      // left: a bad pre-master secret shows here like any other fault.
      if (is_server() && read_encrypted)
        WriteLogLine("", "TLS handshake failed at the client's Finished message", 255);
      return status;
    }
  }
  return 0;
}

// Sends one message in the clear or encrypted, as write_encrypted stands, and flushes it, so
// nothing is left in the gather buffer for SendChangeCipherSpec to mix with.
int SslSession::SendHandshakeMessage(int type, const std::string& body) {
  if (body.size() > 65535) return RaiseError("SSL handshake message is too long");
  // The length field has three bytes and the top one is fixed at 0, hence the limit of 65535
  // above. A ServerHello of 38 bytes starts with 02 00 00 26.
  std::string message = std::string{static_cast<char>(type), 0} + Be16(body.size()) + body;
  out_content_type = kHandshake;
  uint64_t count = 0;
  if (int status = Write(message.data(), message.size(), &count)) return status;
  // The four header bytes belong to the transcript too. BuildFinished ran before this call, so a
  // Finished message never covers itself but is part of what follows it.
  HashHandshakeBytes(message.data(), message.size());
  SnapshotHandshakeHashes();
  return FlushOutput();
}

int SslSession::SendChangeCipherSpec() {
  const uint8_t one = 1;
  uint64_t count = 0;
  if (int status = Write(&one, 1, &count)) return status;
  // The byte still waits in the gather buffer, as Write does not flush before the session is
  // established. WriteRecord stamps the type it finds at the flush, so setting it now is in time.
  out_content_type = kChangeCipherSpec;
  int status = FlushOutput();
  out_content_type = kHandshake;
  if (status != 0) return status;
  // Only after the flush: the ChangeCipherSpec record itself still travels under the old state.
  // The keys must come from an earlier DeriveKeys.
  write_encrypted = true;
  if (int installed = InstallCipherKeys(&write_cipher)) return installed;
  // WriteRecord has counted the plain records too, while the peer checks the first protected
  // record with sequence number 0.
  write_seq = 0;
  return 0;
}

// Reads by message and not by record, so a message may span several records or share one. The
// received bytes are already in the transcript when the switch runs, because ReadRecord hashed
// them.
int SslSession::ProcessHandshakeMessage() {
  uint8_t header[4];
  if (int status = ReadExact(header, sizeof header)) return status;
  // Three big-endian bytes: 00 03 E8 is a body of 1000 bytes.
  uint64_t length =
      static_cast<uint64_t>(header[1]) << 16 | static_cast<uint64_t>(header[2]) << 8 | header[3];
  std::string body;
  body.resize(length);
  if (length > 0) {
    if (int status = ReadExact(body.data(), length)) return status;
  }
  switch (header[0]) {
    case kHelloRequest:
      return 3;
    case kClientHello: {
      if (int status = ParseClientHello(body)) return status;
      // Checked before the first answer goes out, since the certificate is sent now and the key is
      // needed for the ClientKeyExchange.
      if (OwnTlsServerKey() == nullptr || OwnTlsServerCertificate().size == 0) {
        return RaiseError("The TLS server key and certificate are not loaded");
      }
      server_random = MakeHelloRandom();
      // Version 3.1, the random, an empty session id (nothing to resume), the suite and the null
      // compression method: 2 + 32 + 1 + 2 + 1 = 38 bytes.
      std::string hello = std::string{3, 1} + server_random + std::string(1, 0) +
                          Be16(cipher_suite) + std::string(1, 0);
      const BmBlock& cert = OwnTlsServerCertificate();
      std::string der(reinterpret_cast<const char*>(cert.data), cert.size);
      if (der.size() + 3 > 65535) return RaiseError("The TLS server certificate is too long");
      // The length of the list, then the length of its single certificate, each in three bytes
      // with a zero on top. A certificate of 1000 bytes gives 00 03 EB 00 03 E8 before its data.
      std::string certificate =
          std::string(1, 0) + Be16(der.size() + 3) + std::string(1, 0) + Be16(der.size()) + der;
      if (int status = SendHandshakeMessage(kServerHello, hello)) return status;
      if (int status = SendHandshakeMessage(kCertificate, certificate)) return status;
      return SendHandshakeMessage(kServerHelloDone, std::string());
    }
    case kServerHello:
      return ParseServerHello(body);
    case kCertificate:
      return ParseCertificate(body);
    case kServerKeyExchange:
      return body.empty() ? 7 : 0;
    case kServerHelloDone: {
      if (is_server()) return RaiseError("Unexpected ServerHelloDone message");
      std::string exchange;
      // Derives the keys as well, so it has to come before SendChangeCipherSpec installs them.
      if (int status = BuildClientKeyExchange(&exchange)) return status;
      if (int status = SendHandshakeMessage(kClientKeyExchange, exchange)) return status;
      if (int status = SendChangeCipherSpec()) return status;
      // BuildFinished takes its snapshot as the argument is built, so the ClientKeyExchange is
      // covered. ChangeCipherSpec is not a handshake message and is not hashed.
      return SendHandshakeMessage(kFinished, BuildFinished());
    }
    case kClientKeyExchange:
      if (!is_server()) return RaiseError("Unexpected ClientKeyExchange message");
      return ParseClientKeyExchange(body);
    case kFinished:
      if (int status = VerifyFinished(body)) return status;
      // The server answers with its own Finished, whose hashes include the client's. The client
      // sent its Finished at ServerHelloDone and has nothing left to send.
      if (is_server()) {
        if (int status = SendChangeCipherSpec()) return status;
        if (int status = SendHandshakeMessage(kFinished, BuildFinished())) return status;
      }
      // Set last: from here on ReadRecord refuses handshake records and lets application data
      // through, and Write flushes on connections that do not buffer.
      handshake_state = kEstablished;
      out_content_type = kApplicationData;
      return 0;
    default:
      return RaiseNumbered("Invalid SSL handshake type: ", header[0]);
  }
}

// Keeps client_random for DeriveKeys. The session id is empty, and the closing 1, 0 offers one
// compression method, null. Two offered suites make a list length of 00 04.
std::string SslSession::BuildClientHello() {
  client_random = MakeHelloRandom();
  return std::string{3, 1} + client_random + std::string(1, 0) + Be16(offered_suites.size()) +
         offered_suites + std::string{1, 0};
}

// Only the major version is compared, so a client that offers 3.3 passes and is answered with 3.1.
// Bytes after the compression methods, such as extensions, are left unread.
int SslSession::ParseClientHello(const std::string& body) {
  if (handshake_state != kServerHandshake) return RaiseError("Unexpected ClientHello message");
  BodyReader in{body};
  uint64_t major = 0, minor = 0, n = 0;
  if (int status = in.Number(1, &major)) return status;
  if (major != 3) return RaiseNumbered("Invalid SSL client protocol version: ", major);
  if (int status = in.Number(1, &minor)) return status;
  if (int status = in.Take(32, &client_random)) return status;
  if (int status = in.Number(1, &n)) return status;
  // Skips the session id, as sessions are not resumed.
  if (int status = in.Take(n, nullptr)) return status;
  if (int status = in.Number(2, &n)) return status;
  // Each suite takes two bytes: a list 00 2F 00 0A has n = 4 and count = 2, and selects 0x000A. A
  // list without a whole suite answers 3.
  uint64_t count = n / 2;
  if (count == 0) return 3;
  bool rc4 = false, des = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t suite = 0;
    if (int status = in.Number(2, &suite)) return status;
    rc4 = rc4 || suite == 0x0005;
    des = des || suite == 0x000A;
  }
  if (int status = in.Number(1, &n)) return status;
  if (int status = in.Take(n, nullptr)) return status;
  if (!rc4 && !des) return RaiseError("No common cipher suite");
  // The server's preference decides, not the client's order: 0x000A followed by 0x0005 still gives
  // 0x0005.
  cipher_suite = rc4 ? 0x0005 : 0x000A;
  return SetCipherSuite();
}

// Takes server_random and the suite. SetCipherSuite must succeed here, because DeriveKeys cuts the
// key block by the lengths it sets.
int SslSession::ParseServerHello(const std::string& body) {
  BodyReader in{body};
  uint64_t major = 0, n = 0, suite = 0;
  if (int status = in.Number(1, &major)) return status;
  if (major != 3) return RaiseNumbered("Invalid SSL client protocol version: ", major);
  if (int status = in.Take(1, nullptr)) return status;
  if (int status = in.Take(32, &server_random)) return status;
  if (int status = in.Number(1, &n)) return status;
  if (int status = in.Take(n, nullptr)) return status;
  if (int status = in.Number(2, &suite)) return status;
  if (int status = in.Take(1, nullptr)) return status;
  cipher_suite = static_cast<int>(suite);
  return SetCipherSuite();
}

// Checks the first certificate against the system's default trust paths, with the whole received
// chain as candidates for intermediates. Any step that fails before the check leaves verified at
// 0, so the answer is an error.
int SslSession::CheckServerChain(void* chain_stack) {
  auto* chain = static_cast<STACK_OF(X509)*>(chain_stack);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  int verified = 0;
  std::string name = TlsHostName(host);
  if (store != nullptr && ctx != nullptr && X509_STORE_set_default_paths(store) == 1 &&
      X509_STORE_CTX_init(ctx, store, sk_X509_value(chain, 0), chain) == 1) {
    // This mode sets no expected host name and installs a callback for the verification's
    // findings; the other branch has the name checked along with the chain.
    if (checks == TlsClientChecks::kChainOnly) {
      X509_STORE_CTX_set_verify_cb(ctx, &PassWrongCertDates);
      verified = X509_verify_cert(ctx);
    } else if (SetExpectedHost(X509_STORE_CTX_get0_param(ctx), name) == 1) {
      verified = X509_verify_cert(ctx);
    }
  }
  // Read before the context is freed. The text becomes the inner error of the "SSL_connect failed"
  // raised below.
  int error = ctx != nullptr ? X509_STORE_CTX_get_error(ctx) : X509_V_ERR_UNSPECIFIED;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  if (verified == 1) return 0;
  (void)RaiseError(X509_verify_cert_error_string(error));
  return RaiseErrorWithInner("SSL_connect failed", 8);
}

// Parses the chain, keeps the first certificate's public key for BuildClientKeyExchange and, if
// asked, checks the chain.
int SslSession::ParseCertificate(const std::string& body) {
  BodyReader in{body};
  uint64_t list = 0;
  if (int status = in.Number(3, &list)) return status;
  CertStack chain(sk_X509_new_null(), &FreeCertStack);
  if (chain == nullptr) return 5;
  // A list length beyond the bytes present skips the loop and ends as "No server certificate
  // received".
  while (list > 0 && in.Left() >= list) {
    uint64_t length = 0;
    std::string der;
    if (int status = in.Number(3, &length)) return status;
    if (int status = in.Take(length, &der)) return status;
    ERR_clear_error();
    // d2i_X509 moves the pointer it is given, so it gets a copy. The stack owns the certificate
    // once it is pushed.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return RaiseOpenSslFailure("Unable to process server certificate");
    sk_X509_push(chain.get(), cert);
    // An entry uses its data plus three length bytes: a list of 1003 with one certificate of 1000
    // falls to 0. The minimum keeps an entry longer than the list from wrapping the unsigned
    // count.
    list -= std::min<uint64_t>(list, length + 3);
  }
  if (sk_X509_num(chain.get()) == 0) return RaiseError("No server certificate received");
  EVP_PKEY* key = X509_get_pubkey(sk_X509_value(chain.get(), 0));
  // The secret is encrypted with RSA, so another key type cannot serve. X509_get_pubkey hands out
  // a reference of its own, which must be freed here but may outlive the chain.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return RaiseOpenSslFailure("Unable to process server certificate");
  }
  EVP_PKEY_free(peer_key);
  peer_key = key;
  // Only kBySetting follows TlsVerifyCert; the other values verify whatever the setting says.
  bool verify = checks != TlsClientChecks::kBySetting || TlsVerifyCert.load();
  return verify ? CheckServerChain(chain.get()) : 0;
}

// The secret is 48 bytes, 3 and 1 followed by 46 random ones. It goes out behind a two-byte
// length, which is 01 00 for a 2048-bit key.
int SslSession::BuildClientKeyExchange(std::string* body) {
  if (peer_key == nullptr) return RaiseError("No server certificate received");
  std::string pre_master = std::string{3, 1} + NonZeroRandomBytes(kPreMasterLength - 2);
  if (pre_master_tamper != nullptr) pre_master_tamper(&pre_master);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(peer_key, nullptr);
  size_t length = 0;
  std::string encrypted;
  // With a null output this first call only asks for the size; the second one encrypts and
  // corrects the length.
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &length,
                             reinterpret_cast<const unsigned char*>(pre_master.data()),
                             pre_master.size()) == 1;
  if (ok) {
    encrypted.resize(length);
    ok = EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(encrypted.data()), &length,
                          reinterpret_cast<const unsigned char*>(pre_master.data()),
                          pre_master.size()) == 1;
    encrypted.resize(length);
  }
  EVP_PKEY_CTX_free(ctx);
  // The key serves one exchange. Clearing the pointer makes another ServerHelloDone fail at the
  // check above unless a new certificate came.
  EVP_PKEY_free(peer_key);
  peer_key = nullptr;
  if (!ok) return RaiseOpenSslFailure("Unable to encrypt RSA data");
  *body = Be16(encrypted.size()) + encrypted;
  DeriveKeys(pre_master);
  OPENSSL_cleanse(pre_master.data(), pre_master.size());
  return 0;
}

// Answers 0 whether or not the secret was good. With the fallback the two sides hold different
// keys, and the client's next protected record does not pass.
int SslSession::ParseClientKeyExchange(const std::string& body) {
  if (body.size() < 2) return 7;
  // Chosen before decrypting, so a bad secret costs the same time as a good one.
  std::string fallback = std::string{3, 1} + NonZeroRandomBytes(kPreMasterLength - 2);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(OwnTlsServerKey(), nullptr);
  // Zero-filled and longer than 48 bytes, so the checks and the loop below may read it even when
  // nothing was decrypted. 512 bytes hold the result of a key of up to 4096 bits.
  std::string plain(512, '\0');
  size_t length = plain.size();
  ERR_clear_error();
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                             reinterpret_cast<const unsigned char*>(body.data() + 2),
                             body.size() - 2) == 1;
  EVP_PKEY_CTX_free(ctx);
  // Drops what a failed decryption queued, so that it cannot turn up in the text of a later error.
  ERR_clear_error();
  // Well-formed: decrypted, 48 bytes, major version 3. The choice is a mask.
  auto good = static_cast<uint8_t>(static_cast<uint8_t>(ok) &
                                   static_cast<uint8_t>(length == kPreMasterLength) &
                                   static_cast<uint8_t>(plain[0] == 3));
  // 0 - 1 gives 0xFF and 0 - 0 gives 0. With plain byte 5A and fallback byte C3, mask FF yields 5A
  // and mask 00 yields C3.
  auto mask = static_cast<uint8_t>(0u - good);
  std::string chosen(kPreMasterLength, '\0');
  for (size_t i = 0; i < kPreMasterLength; ++i) {
    chosen[i] = static_cast<char>((static_cast<uint8_t>(plain[i]) & mask) |
                                  (static_cast<uint8_t>(fallback[i]) & ~mask));
  }
  DeriveKeys(chosen);
  for (std::string* secret : {&plain, &fallback, &chosen})
    OPENSSL_cleanse(secret->data(), secret->size());
  return 0;
}
