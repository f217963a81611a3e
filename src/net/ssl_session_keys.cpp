// The key schedule of the own TLS 1.0: master secret, key block, the
// handshake hashes and the Finished verify data (RFC 2246, sections 6.3,
// 7.4.9 and 8.1).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

#include "base/thread_error.h"
#include "net/ssl_session.h"
#include "net/tls_prf.h"

namespace {

// Turns the pre-master secret into the keys of both directions and computes and checks Finished
// data. Two running digests take the handshake bytes, and a second pair holds the copy that the
// Finished data is made from. ReadRecord takes that copy before hashing a record, so the peer's
// Finished is checked against what came before it; BuildFinished takes it just before sending.
// DeriveKeys needs both randoms and the suite's lengths, and InstallCipherKeys later loads what it
// stored.
constexpr uint64_t kMacSecretLength = 20;
constexpr uint64_t kFinishedLength = 12;

// Finishing ends a digest context, so a copy is finished and ctx can go on. If the copy fails the
// result is empty.
std::string FinishCopy(EVP_MD_CTX* ctx) {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx) == 1) EVP_DigestFinal_ex(copy, out, &length);
  EVP_MD_CTX_free(copy);
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace

void SslSession::SnapshotHandshakeHashes() {
  EVP_MD_CTX_copy_ex(finished_md5, handshake_md5);
  EVP_MD_CTX_copy_ex(finished_sha1, handshake_sha1);
}

void SslSession::HashHandshakeBytes(const void* data, uint64_t n) {
  EVP_DigestUpdate(handshake_md5, data, n);
  EVP_DigestUpdate(handshake_sha1, data, n);
}

void SslSession::DeriveKeys(const std::string& pre_master) {
  // The client's random comes first here and the server's first in the key expansion below;
  // swapping either gives keys the peer does not have.
  master_secret = TlsPrf(pre_master, "master secret", client_random + server_random, 48);
  // 40 + 48 + 16 = 104 bytes for triple DES, 40 + 32 + 0 = 72 for RC4.
  uint64_t size = 2 * kMacSecretLength + 2 * key_length + 2 * iv_length;
  std::string block = TlsPrf(master_secret, "key expansion", server_random + client_random, size);
  uint64_t at = 0;
  auto take = [&](uint64_t n) {
    std::string part = block.substr(at, n);
    at += n;
    return part;
  };
  std::string client_mac = take(kMacSecretLength), server_mac = take(kMacSecretLength);
  std::string client_key = take(key_length), server_key = take(key_length);
  std::string client_iv = take(iv_length), server_iv = take(iv_length);
  OPENSSL_cleanse(block.data(), block.size());
  // The block names keys by their sender, so the client's keys are for reading on a server and for
  // writing on a client.
  CipherState& client = is_server() ? read_cipher : write_cipher;
  CipherState& server = is_server() ? write_cipher : read_cipher;
  client.key = client_key;
  client.iv = client_iv;
  server.key = server_key;
  server.iv = server_iv;
  write_mac_secret = is_server() ? server_mac : client_mac;
  read_mac_secret = is_server() ? client_mac : server_mac;
}

std::string SslSession::ComputeFinishedData(bool sender_is_server) {
  std::string hashes = FinishCopy(finished_md5) + FinishCopy(finished_sha1);
  return TlsPrf(master_secret, sender_is_server ? "server finished" : "client finished", hashes,
                kFinishedLength);
}

std::string SslSession::BuildFinished() {
  SnapshotHandshakeHashes();
  return ComputeFinishedData(is_server());
}

int SslSession::VerifyFinished(const std::string& body) {
  // Refuses a Finished that arrives before the peer's ChangeCipherSpec, thus unprotected.
  if (!read_encrypted) return RaiseError("Unexpected SSL Finished message");
  if (body.size() != kFinishedLength) {
    return RaiseError(
        ("Invalid SSL Finished message length: " + std::to_string(body.size())).c_str());
  }
  // The sender is the peer, hence the negated role.
  std::string expected = ComputeFinishedData(!is_server());
  if (CRYPTO_memcmp(expected.data(), body.data(), kFinishedLength) != 0) {
    return RaiseError("SSL verified data mismacth");
  }
  return 0;
}
