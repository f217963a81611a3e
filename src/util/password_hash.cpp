/*
 * Makes and checks salted MD5 password hashes. A stored hash is a version byte, the salt, a 0 byte
 * and the digest, so it must be handled by length, not as a C string. MakePasswordHash draws a new
 * salt; CheckPasswordHash takes the salt from the stored bytes and digests the given password
 * through the same helper.
 */
#include "util/password_hash.h"

#include <cstring>

#include "base/runtime_hooks.h"
#include "platform/random_bytes.h"
#include "util/constant_time.h"
#include "util/md5_context.h"

namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kSaltBytes = 8;
constexpr size_t kDigestBytes = 16;
// 1 + 8 + 1 + 16 = 26 bytes: the salt starts at 1, the 0 is at 9 and the digest starts at 10.
constexpr size_t kHashBytes = 1 + kSaltBytes + 1 + kDigestBytes;

// Uniform over 1..255: a 0 byte would end the salt early, so zeros are drawn
// again rather than mapped onto another value.
int DrawSalt(uint8_t salt[kSaltBytes]) {
  size_t filled = 0;
  while (filled < kSaltBytes) {
    uint8_t pool[16];
    if (int status = platform::GetRandomBytes(pool, sizeof pool); status != 0) return status;
    for (uint8_t b : pool) {
      if (b != 0 && filled < kSaltBytes) salt[filled++] = b;
    }
  }
  return 0;
}

void DigestSaltedPassword(const uint8_t* salt, size_t salt_bytes, const BmStr& password,
                          uint8_t digest[kDigestBytes]) {
  Md5Context md5;
  // Salt before password is part of the stored format; swapping them would make existing hashes
  // fail.
  md5.UpdateLong(salt, salt_bytes);
  md5.UpdateLong(password.data, password.length);
  md5.Final(digest);
}

}  // namespace

BmStr MakePasswordHash(const BmStr& password) {
  uint8_t bytes[kHashBytes];
  bytes[0] = kVersion;
  BmStr result;
  if (DrawSalt(bytes + 1) != 0) return result;
  bytes[1 + kSaltBytes] = 0;
  DigestSaltedPassword(bytes + 1, kSaltBytes, password, bytes + 2 + kSaltBytes);
  (void)result.AssignBytes(bytes, kHashBytes);  // stays empty when memory runs out
  return result;
}

bool CheckPasswordHash(const BmStr& password, const BmStr& stored) {
  auto* p = reinterpret_cast<const uint8_t*>(stored.data);
  uint64_t n = stored.length;
  const uint8_t* salt_end = n > 1 ? static_cast<const uint8_t*>(memchr(p + 1, 0, n - 1)) : nullptr;
  // The n == 0 test must come before p[0] is read. With an 8-byte salt the digest starts at 10, so
  // n must be at least 26.
  if (n == 0 || p[0] != kVersion || salt_end == nullptr ||
      static_cast<uint64_t>(salt_end + 1 - p) + kDigestBytes > n) {
    WriteHostMessage("Invalid password hash");
    return false;
  }
  uint8_t digest[kDigestBytes];
  DigestSaltedPassword(p + 1, static_cast<size_t>(salt_end - (p + 1)), password, digest);
  return EqualConstantTime(digest, salt_end + 1, kDigestBytes);
}
