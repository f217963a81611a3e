/*
 * Builds an OpenSSL server context in a fixed order: protocol policy, certificate, private key,
 * then the certificate chain. The file paths come from the certificate name and the program's
 * folder, which a test can replace. Each step returns 0 or an error status, and the first failure
 * skips the rest and frees the context. Key text is wiped from the buffers here once it has been
 * used.
 */
#include "net/tls_server_context.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "host/disk_files.h"
#include "net/open_ssl.h"
#include "net/ssl_session2.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/global_settings.h"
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
  // The name "shop" with ".crt" gives config/cert/shop/shop.crt. For the empty name the suffix is
  // ignored and main_name is the whole file name.
  BmStr relative =
      name.IsEmpty()
          ? StrConcatText("misc/cert/", BmStr::FromText(main_name))
          : StrConcatText(
                "config/cert/",
                StrConcat(name, StrConcatText("/", StrConcat(name, BmStr::FromText(suffix)))));
  return JoinPathToBase(ProgramFolder(), relative);
}

// Forward-secret suites with authenticated encryption only; TLS 1.3 has
// only such suites and keeps OpenSSL's own list.
constexpr const char* kDefaultCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

int ProtocolVersion(const char* text, int* version) {
  static const struct {
    const char* name;
    int version;
  } kVersions[] = {{"1.0", TLS1_VERSION}, {"1.1", TLS1_1_VERSION}, {"1.2", TLS1_2_VERSION},
                   {"1.3", TLS1_3_VERSION}};
  // The match is exact, so "TLS1.2" or "1.2 " is an error, and *version is then left as it was.
  for (const auto& known : kVersions) {
    if (strcmp(text, known.name) == 0) {
      *version = known.version;
      return 0;
    }
  }
  return RaiseError(StrConcatText("Invalid TLS-MIN-VERSION: ", BmStr::FromText(text)));
}

}  // namespace

int ApplyTlsServerPolicy(SSL_CTX* context) {
  const char* min_text = GlobalSettings.GetValue("TLS-MIN-VERSION");
  int version = TLS1_2_VERSION;
  // An unset or empty setting keeps TLS 1.2 as the minimum; only a text that is present but
  // unknown stops the set-up.
  if (min_text != nullptr && *min_text != 0) {
    if (int status = ProtocolVersion(min_text, &version)) return status;
  }
  const char* ciphers = GlobalSettings.GetValue("TLS-CIPHERS");
  if (ciphers == nullptr || *ciphers == 0) ciphers = kDefaultCiphers;
  // OpenSSL's error queue belongs to the thread and keeps old entries, so it is emptied first to
  // leave only errors of the calls below.
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(context, version) != 1) {
    return RaiseOpenSslFailure("Unable to set the TLS protocol versions");
  }
  if (SSL_CTX_set_cipher_list(context, ciphers) != 1) {
    return RaiseOpenSslFailure("Invalid TLS-CIPHERS");
  }
  // Lets OpenSSL choose the Diffie-Hellman parameters; without any, the DHE-RSA suites of the
  // default list could not be negotiated.
  SSL_CTX_set_dh_auto(context, 1);
  // Renegotiation and compression only ever served attacks on the server.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_client_hello_cb(context, &SslSession2::OnClientHello, nullptr);
  static const unsigned char kSessionContext[] = "tarvo";
  // A session resumes only under the same id context, and every context given this policy carries
  // these bytes. The length leaves out the terminating zero.
  if (SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1) != 1) {
    return RaiseOpenSslFailure("Unable to set the TLS session context");
  }
  return 0;
}

void SetTlsProgramFolderForTest(const BmStr& folder) { ProgramFolderOverride() = folder; }

BmStr TlsCertificatePath(const BmStr& name) {
  BmStr path = CertFolderFile(name, ".crt", "server.crt");
  // The second path is returned without a check, so when both files are missing the caller's error
  // names server.cert.
  if (name.IsEmpty() && !PathExists(path.Text()))
    path = CertFolderFile(name, ".crt", "server.cert");
  return path;
}

int ReadTlsPrivateKeyText(const BmStr& name, BmBlock* key) {
  BmStr path = CertFolderFile(name, ".key", "server.key");
  // An existing plain key file decides the result: if reading it fails, that status is returned
  // and the .se form is not tried.
  if (PathExists(path.Text())) return ReadFileToBlock(path, key);
  BmStr scrambled, plain;
  if (int status = ReadFileToString(StrConcat(path, BmStr::FromText(".se")), &scrambled))
    return status;
  if (int status = UnscrambleText(scrambled, &plain)) return status;
  key->AssignStr(plain);
  OPENSSL_cleanse(plain.data, plain.length);
  // The copy's status shows only in its size, so a block of another length is reported as 5. The
  // wipe above cleared the bytes of plain but not its length, which can still be compared.
  return key->size == plain.length ? 0 : 5;
}

int LoadContextCertificate(const BmStr& name, SSL_CTX* context) {
  BmStr path = TlsCertificatePath(name);
  if (!PathExists(path.Text())) return RaiseError(StrConcatText("File is not found: ", path));
  ERR_clear_error();
  // Loads the server's certificate and any intermediates that follow it in the file;
  // BuildChainOnce later looks at whether there were any.
  if (SSL_CTX_use_certificate_chain_file(context, path.Text()) == 1) return 0;
  return RaiseOpenSslFailure("SSL_CTX_use_certificate_file() failed");
}

int LoadContextPrivateKey(const BmStr& name, SSL_CTX* context) {
  BmBlock text;
  int status = ReadTlsPrivateKeyText(name, &text);
  if (status == 0) {
    ERR_clear_error();
    // The BIO reads the key text in place without copying it, so the block must stay unchanged
    // until the BIO is freed.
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
  // Reached on failures too, so a key text that was read but did not parse is also wiped.
  if (text.data != nullptr) OPENSSL_cleanse(text.data, text.size);
  return status;
}

namespace {

// A certificate file without intermediates leaves libssl to look the chain
// up in the context's store on every full handshake (a verification
// context made and dropped each time). The same lookup once here gives the
// same chain, usually the certificate alone, and the handshakes use it as
// it is.
void BuildChainOnce(SSL_CTX* context) {
  STACK_OF(X509)* chain = nullptr;
  // sk_X509_num gives -1 for a null stack, so a missing chain counts as empty. Intermediates that
  // are already loaded are left as they are.
  if (SSL_CTX_get0_chain_certs(context, &chain) != 1 || sk_X509_num(chain) > 0) return;
  STACK_OF(X509)* extra = nullptr;
  if (SSL_CTX_get_extra_chain_certs_only(context, &extra) != 1 || sk_X509_num(extra) > 0) return;
  // An issuer missing from the store ends the chain there, as it does for
  // the lookup at handshake time.
  if (SSL_CTX_build_cert_chain(context,
                               SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR | SSL_BUILD_CHAIN_FLAG_CLEAR_ERROR) <= 0) {
    ERR_clear_error();
    return;  // handshakes keep looking the chain up
  }
  // Set only after the chain is stored: with the lookup off and no stored chain, clients would get
  // no intermediates.
  SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);
}

}  // namespace

int CreateTlsServerContext(const BmStr& name, SSL_CTX** context) {
  *context = nullptr;
  if (int status = EnsureOpenSslLoaded()) return status;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return RaiseOpenSslFailure("Unable to create SSL context");
  // The certificate goes in before the key because OpenSSL then checks the key against it and
  // refuses a mismatch. The chain comes last since it is built from the loaded certificate.
  int status = ApplyTlsServerPolicy(ctx);
  if (status == 0) status = LoadContextCertificate(name, ctx);
  if (status == 0) status = LoadContextPrivateKey(name, ctx);
  if (status == 0) BuildChainOnce(ctx);
  if (status != 0) {
    SSL_CTX_free(ctx);
    return status;
  }
  *context = ctx;
  return 0;
}
