/*
 * Hashes a password with a salt into a "$1$" text, makes such a text with a fresh random salt, and
 * checks a password against a stored one. Md5CryptHash does the work for all three: it digests
 * password and salt, stirs the result through 1000 further MD5 rounds and encodes the last digest.
 * Each round feeds on the digest before it, so the order of the Update calls is part of the
 * result, and any change makes stored hashes stop matching.
 */
#include "util/md5_crypt.h"

#include <cstring>

#include "platform/random_bytes.h"
#include "util/constant_time.h"
#include "util/md5_context.h"

namespace {

constexpr char kMagic[] = "$1$";
constexpr size_t kMagicLength = 3;
constexpr size_t kMaxSalt = 8;
constexpr int kRounds = 1000;
constexpr char kCryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kSaltAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// Appends count characters for the low 6-bit groups of v, least first.
char* To64(char* out, uint32_t v, int count) {
  while (count-- > 0) {
    *out++ = kCryptAlphabet[v & 0x3f];
    v >>= 6;
  }
  return out;
}

}  // namespace

BmStr Md5CryptHash(const BmStr& password, const BmStr& salt_source) {
  const char* salt = salt_source.Text();
  size_t source_length = salt_source.length;
  if (source_length >= kMagicLength && memcmp(salt, kMagic, kMagicLength) == 0) {
    salt += kMagicLength;
    source_length -= kMagicLength;
  }
  size_t salt_length = 0;
  // In "$1$abc$..." the salt ends at the second part's "$" and is "abc", so a full stored hash
  // serves as well as a bare salt.
  while (salt_length < kMaxSalt && salt_length < source_length && salt[salt_length] != '$' &&
         salt[salt_length] != '\0') {
    ++salt_length;
  }
  const char* pw = password.Text();
  uint64_t pw_length = password.length;

  uint8_t final_digest[16];
  Md5Context alternate;
  alternate.UpdateLong(pw, pw_length);
  alternate.UpdateLong(salt, salt_length);
  alternate.UpdateLong(pw, pw_length);
  alternate.Final(final_digest);

  Md5Context md5;
  md5.UpdateLong(pw, pw_length);
  md5.UpdateLong(kMagic, kMagicLength);
  md5.UpdateLong(salt, salt_length);
  // One digest byte goes in per password byte: a length of 20 takes all 16 bytes, then the first 4
  // again.
  for (uint64_t left = pw_length; left > 0; left -= left > 16 ? 16 : left) {
    md5.Update(final_digest, static_cast<int32_t>(left > 16 ? 16 : left));
  }
  // The published scheme feeds a zero byte here where the original code
  // had cleared its digest buffer.
  static constexpr uint8_t kZero = 0;
  // Walks the bits of the length from the lowest: 5 is binary 101 and feeds zero, first password
  // byte, zero. An empty password skips the loop, so its first byte is not read.
  for (uint64_t bits = pw_length; bits != 0; bits >>= 1) {
    if (bits & 1) {
      md5.Update(&kZero, 1);
    } else {
      md5.Update(pw, 1);
    }
  }
  md5.Final(final_digest);

  for (int i = 0; i < kRounds; ++i) {
    Md5Context round;
    if (i & 1) {
      round.UpdateLong(pw, pw_length);
    } else {
      round.Update(final_digest, 16);
    }
    // Round 0 hashes digest, password; round 1 hashes password, salt, password, digest.
    if (i % 3 != 0) round.UpdateLong(salt, salt_length);
    if (i % 7 != 0) round.UpdateLong(pw, pw_length);
    if (i & 1) {
      round.Update(final_digest, 16);
    } else {
      round.UpdateLong(pw, pw_length);
    }
    round.Final(final_digest);
  }

  // Prefix, longest salt, "$" and 22 digest characters make 34, with one byte to spare.
  char text[kMagicLength + kMaxSalt + 1 + 22 + 1];
  char* out = text;
  memcpy(out, kMagic, kMagicLength);
  out += kMagicLength;
  memcpy(out, salt, salt_length);
  out += salt_length;
  *out++ = '$';
  const uint8_t* f = final_digest;
  // Five groups of three bytes give 20 characters and the left-over byte 11 gives 2. The index
  // order is fixed by the scheme, including the 5 that ends the last group.
  auto group = [f](int a, int b, int c) { return uint32_t(f[a]) << 16 | uint32_t(f[b]) << 8 | f[c]; };
  out = To64(out, group(0, 6, 12), 4);
  out = To64(out, group(1, 7, 13), 4);
  out = To64(out, group(2, 8, 14), 4);
  out = To64(out, group(3, 9, 15), 4);
  out = To64(out, group(4, 10, 5), 4);
  out = To64(out, f[11], 2);

  BmStr result;
  (void)result.AssignBytes(text, static_cast<uint64_t>(out - text));  // empty when memory runs out
  return result;
}

BmStr MakePamMd5(const BmStr& password) {
  constexpr size_t kAlphabetSize = sizeof kSaltAlphabet - 1;
  // The largest multiple of the alphabet size that fits a byte: bytes at or
  // above it are drawn again so that every character is equally likely.
  constexpr unsigned kLimit = 256 / kAlphabetSize * kAlphabetSize;
  char salt[kMaxSalt];
  size_t filled = 0;
  while (filled < kMaxSalt) {
    uint8_t pool[16];
    if (platform::GetRandomBytes(pool, sizeof pool) != 0) return BmStr();
    for (uint8_t b : pool) {
      // With 62 characters the limit is 248, so bytes 248 to 255 are dropped; the outer loop draws
      // another pool if fewer than 8 were kept.
      if (b < kLimit && filled < kMaxSalt) salt[filled++] = kSaltAlphabet[b % kAlphabetSize];
    }
  }
  BmStr salt_text;
  if (salt_text.AssignBytes(salt, kMaxSalt) != 0) return BmStr();
  return Md5CryptHash(password, salt_text);
}

bool CheckPamMd5(const BmStr& password, const BmStr& stored) {
  BmStr hash = Md5CryptHash(password, stored);
  // An empty hash means memory ran out, and must not match an empty stored text. Equal lengths are
  // settled first, as the comparison reads hash.length bytes from both.
  return !hash.IsEmpty() && hash.length == stored.length &&
         EqualConstantTime(hash.data, stored.data, hash.length);
}
