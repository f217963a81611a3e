// The TLS 1.0 pseudo-random function (RFC 2246, section 5).
//
// Byte strings are std::string. Pure functions over HMAC-MD5 and
// HMAC-SHA1; any thread.
#pragma once

#include <cstddef>
#include <string>

// P_hash with HMAC-MD5 or HMAC-SHA1: n bytes.
std::string PHashMd5(const std::string& secret, const std::string& seed, size_t n);
std::string PHashSha1(const std::string& secret, const std::string& seed, size_t n);
// P_MD5(first half of secret, label + seed) XOR P_SHA1(second half, ...).
// The halves overlap by one byte when the secret's length is odd.
std::string TlsPrf(const std::string& secret, const std::string& label, const std::string& seed,
                   size_t n);
