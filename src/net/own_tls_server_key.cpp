/*
 * Holds one RSA private key and one certificate for the whole process, filled from PEM text.
 * OpenSSL parses the key, while the certificate's base64 body is cut out here and decoded into a
 * block. No lock guards either, so loading must finish before other threads use the getters, whose
 * results a reload replaces.
 */
#include "net/own_tls_server_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "net/open_ssl.h"
#include "net/tls_server_context.h"
#include "util/file_access.h"

namespace {

EVP_PKEY* server_key = nullptr;

BmBlock& Certificate() {
  static BmBlock* block = new BmBlock();  // lives until the process ends
  return *block;
}

}  // namespace

EVP_PKEY* OwnTlsServerKey() { return server_key; }
const BmBlock& OwnTlsServerCertificate() { return Certificate(); }

void ClearOwnTlsServerKeyForTest() {
  EVP_PKEY_free(server_key);
  server_key = nullptr;
  (void)Certificate().SetSize(0);
}

int LoadServerPrivateKey() {
  BmBlock text;
  if (int status = ReadTlsPrivateKeyText(BmStr(), &text)) return status;
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(text.data, static_cast<int>(text.size));
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  // The memory BIO reads this text in place, so wiping has to wait until parsing is over; it
  // happens on failure too.
  OPENSSL_cleanse(text.data, text.size);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return RaiseOpenSslFailure("Unable to load private key from file");
  }
  // Reached only with an RSA key in hand, so a failed load keeps the previous one.
  EVP_PKEY_free(server_key);
  server_key = key;
  return 0;
}

int LoadServerCertificate() { return ReadPemCertificate(TlsCertificatePath(BmStr())); }

int ReadPemCertificate(const BmStr& path) {
  BmStr text;
  if (int status = ReadFileToString(path, &text)) return status;
  if (text.length < 10 || memcmp(text.Text(), "-----BEGIN", 10) != 0) return 13;
  const char* start = strchr(text.Text(), '\n');
  if (start == nullptr) return 13;
  const char* end = strstr(start, "-----END");
  if (end == nullptr) return 13;
  BmStr body;
  // With the line feed at offset 27 and the end marker at 100, the body is the 72 bytes from
  // offset 28.
  if (int status = body.AssignBytes(start + 1, static_cast<uint64_t>(end - start - 1)))
    return status;
  BmBlock& certificate = Certificate();
  (void)certificate.SetSize(0);  // shrinking cannot fail
  return body.DecodeBase64(&certificate);
}
