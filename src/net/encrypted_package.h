// Encrypted packages: AES-256-CBC behind a short binary header.
//
// Format (numbers big-endian):
//   0   2 bytes  signature 0xCE 0xCE
//   2   1 byte   cipher code (6 = AES-256-CBC, the only one)
//   3   3 bytes  zero
//   6   2 bytes  N, the vector length (the writer: 32)
//   8   2 bytes  zero
//   10  8 bytes  cipher text length (only limits what the reader accepts)
//   18  N bytes  initialisation vector; AES uses its first 16 bytes
//   18+N ...     cipher text with PKCS#7 padding, to the end of the package
// The writer's header is 50 bytes. Packages above 500 MB are refused.
//
// No shared state: any number of threads may encrypt and decrypt at once.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmBlock;

inline constexpr int kCipherAes256Cbc = 6;

// "aes-256-cbc" (exactly) gives 6; anything else "Unknown cipher method".
[[nodiscard]] int CheckCipherName(const char* name, int* cipher);

// The key of a pass phrase: EVP_BytesToKey with SHA-1, the salt's eight
// little-endian bytes and the iteration count (as `openssl enc -md sha1`).
[[nodiscard]] int DeriveKeyFromPassPhrase(int cipher, const BmStr& pass_phrase, uint64_t salt,
                                          int iterations, BmBlock* key);

// The package of the plain bytes under the 32-byte key, with a fresh
// random vector; the block's contents are replaced.
[[nodiscard]] int EncryptPackage(const void* plain, int32_t plain_length, int cipher,
                                 const void* key, uint64_t key_length, BmBlock* package);

// The plain bytes of a package. "The data is not an encrypted package",
// "Cipher mismatch" (checked before the key), 13 for a malformed header or
// a vector shorter than 16 bytes, 7 for a header cut short; a wrong key or
// damaged cipher text raises "EVP_DecryptFinal_ex() failed" with OpenSSL's
// text inside. The block's contents are undefined after a failure.
[[nodiscard]] int DecryptPackage(const void* package, uint64_t package_length, int expected_cipher,
                                 const void* key, uint64_t key_length, BmBlock* plain);
