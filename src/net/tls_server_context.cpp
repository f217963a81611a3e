#include "net/tls_server_context.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "host/disk_files.h"
#include "net/open_ssl.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/text_scrambler.h"

namespace {

BmStr& ProgramFolderOverride() {
  static BmStr folder;
  return folder;
}

BmStr ProgramFolder() {
  const BmStr& folder = ProgramFolderOverride();
  return folder.IsEmpty() ? GetAppDirectoryPath() : folder;
}

// config/cert/N/N<suffix> or misc/cert/<main_name>.
BmStr CertFolderFile(const BmStr& name, const char* suffix, const char* main_name) {
  BmStr relative =
      name.IsEmpty()
          ? StrConcatText("misc/cert/", BmStr::FromText(main_name))
          : StrConcatText(
                "config/cert/",
                StrConcat(name, StrConcatText("/", StrConcat(name, BmStr::FromText(suffix)))));
  return JoinPathToBase(ProgramFolder(), relative);
}

}  // namespace

void SetTlsProgramFolderForTest(const BmStr& folder) { ProgramFolderOverride() = folder; }

BmStr TlsCertificatePath(const BmStr& name) {
  BmStr path = CertFolderFile(name, ".crt", "server.crt");
  if (name.IsEmpty() && !PathExists(path.Text()))
    path = CertFolderFile(name, ".crt", "server.cert");
  return path;
}

int ReadTlsPrivateKeyText(const BmStr& name, BmBlock* key) {
  BmStr path = CertFolderFile(name, ".key", "server.key");
  if (PathExists(path.Text())) return ReadFileToBlock(path, key);
  BmStr scrambled, plain;
  if (int status = ReadFileToString(StrConcat(path, BmStr::FromText(".se")), &scrambled))
    return status;
  if (int status = UnscrambleText(scrambled, &plain)) return status;
  key->AssignStr(plain);
  OPENSSL_cleanse(plain.data, plain.length);
  return key->size == plain.length ? 0 : 5;
}

int LoadContextCertificate(const BmStr& name, SSL_CTX* context) {
  BmStr path = TlsCertificatePath(name);
  if (!PathExists(path.Text())) return RaiseError(StrConcatText("File is not found: ", path));
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context, path.Text()) == 1) return 0;
  return RaiseOpenSslFailure("SSL_CTX_use_certificate_file() failed");
}

int LoadContextPrivateKey(const BmStr& name, SSL_CTX* context) {
  BmBlock text;
  int status = ReadTlsPrivateKeyText(name, &text);
  if (status == 0) {
    ERR_clear_error();
    BIO* bio = BIO_new_mem_buf(text.data, static_cast<int>(text.size));
    EVP_PKEY* key =
        bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (key == nullptr) {
      status = RaiseOpenSslFailure("Unable to load private key from file");
    } else {
      if (SSL_CTX_use_PrivateKey(context, key) != 1) {
        status = RaiseOpenSslFailure("SSL_CTX_use_RSAPrivateKey() failed");
      }
      EVP_PKEY_free(key);  // the context keeps its own reference
    }
  }
  if (text.data != nullptr) OPENSSL_cleanse(text.data, text.size);
  return status;
}

int CreateTlsServerContext(const BmStr& name, SSL_CTX** context) {
  *context = nullptr;
  if (int status = EnsureOpenSslLoaded()) return status;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return RaiseOpenSslFailure("Unable to create SSL context");
  int status = LoadContextCertificate(name, ctx);
  if (status == 0) status = LoadContextPrivateKey(name, ctx);
  if (status != 0) {
    SSL_CTX_free(ctx);
    return status;
  }
  *context = ctx;
  return 0;
}
