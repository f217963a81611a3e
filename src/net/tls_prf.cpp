/*
 * Stretches a secret and a seed to any length by chaining HMACs, then XORs an MD5 stream and a
 * SHA-1 stream keyed with the two halves of the secret.
 */
#include "net/tls_prf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string PHash(const EVP_MD* md, const std::string& secret, const std::string& seed, size_t n) {
  std::string out;
  std::string a = seed;
  while (out.size() < n) {
    // The chain value starts as the seed and is hashed before its first use, so each output block
    // covers a new value followed by the same seed.
    a = Hmac(md, secret, a);
    out += Hmac(md, secret, a + seed);
  }
  // Whole digests are appended: for n = 20, MD5 gives 32 bytes in two rounds, cut here.
  out.resize(n);
  return out;
}

}  // namespace

std::string PHashMd5(const std::string& secret, const std::string& seed, size_t n) {
  return PHash(EVP_md5(), secret, seed, n);
}

std::string PHashSha1(const std::string& secret, const std::string& seed, size_t n) {
  return PHash(EVP_sha1(), secret, seed, n);
}

std::string TlsPrf(const std::string& secret, const std::string& label, const std::string& seed,
                   size_t n) {
  // A 5-byte secret gives half = 3: s1 is bytes 0 to 2, s2 bytes 2 to 4.
  size_t half = (secret.size() + 1) / 2;
  std::string s1 = secret.substr(0, half);
  std::string s2 = secret.substr(secret.size() - half);
  std::string md5 = PHashMd5(s1, label + seed, n);
  std::string sha1 = PHashSha1(s2, label + seed, n);
  for (size_t i = 0; i < n; ++i) md5[i] = static_cast<char>(md5[i] ^ sha1[i]);
  return md5;
}
