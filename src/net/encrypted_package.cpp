/*
 * Encrypts bytes into a package that carries its own cipher code and vector, and decrypts such
 * packages, through OpenSSL's EVP calls. The code from CheckCipherName goes to the key derivation
 * and to both package functions, which demand the key length belonging to it. The writer encrypts
 * first and fills in the header afterwards; the reader takes the header apart field by field and
 * decrypts what follows the vector. The OpenSSL libraries are loaded before any EVP call, and a
 * status of 0 means success.
 */
#include "net/encrypted_package.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "net/big_endian.h"
#include "net/open_ssl.h"

namespace {

constexpr uint8_t kSignature = 0xCE;
constexpr uint64_t kWriterVectorLength = 32;
// The fixed fields take 2 + 1 + 3 + 2 + 2 + 8 = 18 bytes; the vector follows them.
constexpr uint64_t kWriterHeader = 18 + kWriterVectorLength;
constexpr uint64_t kAesVectorLength = 16;
constexpr uint64_t kLargestPackage = 500ull * 1048576;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// An unknown code gives 0, so a 32-byte key is refused with it.
uint64_t KeyLengthOf(int cipher) { return cipher == kCipherAes256Cbc ? 32 : 0; }

// Reads big-endian numbers from the front of the package.
struct HeaderReader {
  const uint8_t* p;
  uint64_t left;
  // Reads at most 8 bytes, the width of value. The bytes 0x00 0x20 give 32. When too few are left
  // it returns 7 and consumes nothing.
  int Take(int bytes, uint64_t* value) {
    if (left < static_cast<uint64_t>(bytes)) return 7;
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value = *value << 8 | p[i];
    p += bytes;
    left -= static_cast<uint64_t>(bytes);
    return 0;
  }
};

}  // namespace

int CheckCipherName(const char* name, int* cipher) {
  if (strcmp(name, "aes-256-cbc") != 0) return RaiseError("Unknown cipher method");
  *cipher = kCipherAes256Cbc;
  return 0;
}

int DeriveKeyFromPassPhrase(int cipher, const BmStr& pass_phrase, uint64_t salt, int iterations,
                            BmBlock* key) {
  if (int status = LoadOpenSslLibraries()) return status;
  if (int status = key->SetSize(KeyLengthOf(cipher))) return status;
  uint8_t salt_bytes[8];
  // Lowest byte first: salt 0x0102030405060708 becomes 08 07 06 05 04 03 02 01.
  for (int i = 0; i < 8; ++i) salt_bytes[i] = static_cast<uint8_t>(salt >> (8 * i));
  // The null last argument leaves out the derived vector, because each package brings its own
  // random one.
  int length = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt_bytes,
                              reinterpret_cast<const uint8_t*>(pass_phrase.Text()),
                              static_cast<int>(pass_phrase.length), iterations, key->data, nullptr);
  // EVP_BytesToKey returns the key length, or 0 when it fails, so this also catches a failed
  // derivation.
  if (static_cast<uint64_t>(length) != key->size) return RaiseError("Invalid generated key length");
  return 0;
}

int EncryptPackage(const void* plain, int32_t plain_length, int cipher, const void* key,
                   uint64_t key_length, BmBlock* package) {
  if (int status = LoadOpenSslLibraries()) return status;
  if (plain_length < 0) return 12;
  // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so the length has to be
  // checked here.
  if (key_length != KeyLengthOf(cipher)) return RaiseError("Invalid key length");
  uint8_t vector[kWriterVectorLength];
  if (RAND_bytes(vector, sizeof vector) != 1) return RaiseError("RAND_bytes() failed");
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (ctx == nullptr) return 5;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, static_cast<const uint8_t*>(key),
                         vector) != 1) {
    return RaiseError("EVP_EncryptInit_ex() failed");
  }
  // PKCS#7 adds 1 to 16 bytes, so 16 spare bytes are enough for every length. For 20 plain bytes
  // this reserves 50 + 20 + 16 = 86.
  if (int status = package->SetSize(kWriterHeader + static_cast<uint64_t>(plain_length) + 16)) {
    return status;
  }
  uint8_t* out = package->data + kWriterHeader;
  int body = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), out, &body, static_cast<const uint8_t*>(plain), plain_length) !=
      1) {
    return RaiseError("EVP_EncryptUpdate() failed");
  }
  // Writes the padded last block behind the whole blocks already stored: for 20 plain bytes body
  // is 16 and tail is 16.
  if (EVP_EncryptFinal_ex(ctx.get(), out + body, &tail) != 1) {
    return RaiseError("EVP_EncryptFinal_ex() failed");
  }
  // The cipher text length is known only now, which is why the header is written last. In the
  // example it is 32, and size shrinks from 86 to 82.
  uint64_t cipher_length = static_cast<uint64_t>(body) + static_cast<uint64_t>(tail);
  package->size = kWriterHeader + cipher_length;
  uint8_t* h = package->data;
  // Clears the reserved bytes at 3 and 8 as well; DecryptPackage refuses a package where they are
  // not zero.
  memset(h, 0, 18);
  h[0] = h[1] = kSignature;
  h[2] = static_cast<uint8_t>(cipher);
  PutBigEndian(h + 6, kWriterVectorLength, 2);
  PutBigEndian(h + 10, cipher_length, 8);
  memcpy(h + 18, vector, kWriterVectorLength);
  return 0;
}

int DecryptPackage(const void* package, uint64_t package_length, int expected_cipher,
                   const void* key, uint64_t key_length, BmBlock* plain) {
  if (int status = LoadOpenSslLibraries()) return status;
  HeaderReader in{static_cast<const uint8_t*>(package), package_length};
  uint64_t a = 0, b = 0;
  if (int status = in.Take(1, &a)) return status;
  if (int status = in.Take(1, &b)) return status;
  if (a != kSignature || b != kSignature) return RaiseError("The data is not an encrypted package");
  uint64_t cipher = 0, reserved = 0, vector_length = 0, length = 0;
  if (int status = in.Take(1, &cipher)) return status;
  if (cipher != static_cast<uint64_t>(expected_cipher)) return RaiseError("Cipher mismatch");
  if (int status = in.Take(3, &reserved)) return status;
  if (reserved != 0) return 13;
  if (int status = in.Take(2, &vector_length)) return status;
  if (int status = in.Take(2, &reserved)) return status;
  if (reserved != 0) return 13;
  if (int status = in.Take(8, &length)) return status;
  // The vector length comes from the package and can be up to 65535, so it is compared with what
  // is left before the reader moves past the vector.
  if (in.left < vector_length) return 7;
  const uint8_t* vector = in.p;
  in.p += vector_length;
  in.left -= vector_length;
  if (length > kLargestPackage) {
    return RaiseError("Decryprion of large data is not currently supported");
  }
  if (key_length != KeyLengthOf(expected_cipher)) return RaiseError("Invalid key length");
  // AES reads 16 vector bytes whatever N says.
  if (vector_length < kAesVectorLength) return 13;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (ctx == nullptr) return 5;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, static_cast<const uint8_t*>(key),
                         vector) != 1) {
    return RaiseOpenSslFailure("EVP_DecryptInit_ex() failed");
  }
  // EVP_DecryptUpdate may need room for one block more than its input.
  if (int status = plain->SetSize(in.left + 16)) return status;
  int body = 0, tail = 0;
  // OpenSSL takes the length as an int; the first test stops a larger value before the cast could
  // change it.
  if (in.left > INT32_MAX ||
      EVP_DecryptUpdate(ctx.get(), plain->data, &body, in.p, static_cast<int>(in.left)) != 1) {
    return RaiseError("EVP_DecryptUpdate() failed");
  }
  // Checks and strips the padding, so cipher text that is empty or not a multiple of 16 bytes
  // fails here. For 32 bytes holding 20 plain ones, the update gives 16, holding back the last
  // block, and this call gives the other 4.
  if (EVP_DecryptFinal_ex(ctx.get(), plain->data + body, &tail) != 1) {
    return RaiseOpenSslFailure("EVP_DecryptFinal_ex() failed");
  }
  plain->size = static_cast<uint64_t>(body) + static_cast<uint64_t>(tail);
  return 0;
}
