// The process-wide key and certificate of the own TLS server.
//
// Loaded at start-up from the program's misc/cert folder (the files of
// the main ports' server context, tls_server_context.h): the key from
// server.key, else the unscrambled server.key.se; the certificate from
// server.crt, else server.cert, as PEM whose first block is the server's
// certificate. Written once before any listener runs, then only read.
#pragma once

#include <openssl/evp.h>

#include "base/bm_str.h"

class BmBlock;

[[nodiscard]] int LoadServerPrivateKey();
[[nodiscard]] int LoadServerCertificate();
// The first PEM block of the file into the certificate: 13 unless the text
// begins with "-----BEGIN" and has a line feed and an "-----END" after it.
[[nodiscard]] int ReadPemCertificate(const BmStr& path);

// Null / empty until loaded. Borrowed.
EVP_PKEY* OwnTlsServerKey();
const BmBlock& OwnTlsServerCertificate();
// Forgets both (tests).
void ClearOwnTlsServerKeyForTest();
