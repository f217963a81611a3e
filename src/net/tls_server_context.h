// Server contexts of the HTTPS ports: certificate and key files.
//
// Files below the program's folder:
//   certificate name N: config/cert/N/N.crt and config/cert/N/N.key, the
//     key else in N.key.se;
//   empty name (the main ports): misc/cert/server.crt, else server.cert;
//     misc/cert/server.key, else server.key.se.
// The certificate file is PEM, the server's certificate first and the
// intermediates after it. The key is a PEM private key without pass phrase;
// the .se form holds that text scrambled (util/text_scrambler.h) and plain
// PEM under that name is refused.
//
// Protocol policy of every server context: TLS 1.2 and later
// ("TLS-MIN-VERSION": 1.0, 1.1, 1.2 or 1.3), forward-secret AEAD suites for
// TLS 1.2 ("TLS-CIPHERS": an OpenSSL cipher list in their place), no
// renegotiation, no compression. The own TLS stack ("legacy" server TLS)
// keeps its fixed suites. Each client hello goes to the session's
// SslSession2::OnClientHello.
//
// Contexts are made at start-up and live until the process ends; sessions
// on many threads only read them.
#pragma once

#include <openssl/ssl.h>

#include "base/bm_str.h"

class BmBlock;

// A TLS server context with the policy, the named certificate and key.
[[nodiscard]] int CreateTlsServerContext(const BmStr& name, SSL_CTX** context);
// The policy above on a context; 8 with "Invalid TLS-MIN-VERSION: " or
// "Invalid TLS-CIPHERS" for settings that do not read.
[[nodiscard]] int ApplyTlsServerPolicy(SSL_CTX* context);
// "File is not found: " + the path tried last when there is no certificate.
[[nodiscard]] int LoadContextCertificate(const BmStr& name, SSL_CTX* context);
[[nodiscard]] int LoadContextPrivateKey(const BmStr& name, SSL_CTX* context);

// The certificate path of a name (the empty name: server.crt when it
// exists, else server.cert) and the PEM text of its private key, read from
// the key file or unscrambled from its .se form. The caller wipes the key
// text when done.
BmStr TlsCertificatePath(const BmStr& name);
[[nodiscard]] int ReadTlsPrivateKeyText(const BmStr& name, BmBlock* key);

// Test seam: the folder that stands for the program's folder (empty
// restores GetAppDirectoryPath).
void SetTlsProgramFolderForTest(const BmStr& folder);
