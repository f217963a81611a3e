// The name a TLS client sends and checks: the host part of a host text,
// and the date faults a relaxed client passes.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

#include "base/bm_str.h"

// "name" of "name" or "name:port".
std::string TlsHostName(const BmStr& host);
// True for a dotted IPv4 address (no SNI is sent for one).
bool IsIPv4HostName(const std::string& name);
// Makes the verification expect the name (as an address or a DNS name,
// without partial wildcards); 1 on success as OpenSSL answers.
int SetExpectedHost(X509_VERIFY_PARAM* param, const std::string& name);
// A verification call-back that passes an expired or not yet valid
// certificate and nothing else (TlsClientChecks::kChainOnly).
int PassWrongCertDates(int ok, X509_STORE_CTX* context);
