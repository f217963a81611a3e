#include "util/text_scrambler.h"

#include <cstring>

#include "platform/random_bytes.h"
#include "util/md5_context.h"

const char kDefaultScrambleSecret[] = "Tarvo text scrambler 1";

namespace {

constexpr char kPrefix[] = "$1$";
constexpr size_t kPrefixLength = 3;
constexpr size_t kHeaderBytes = 9;

// Only the secret's digest is kept: fixed size, nothing to free.
struct SecretDigest {
  uint8_t bytes[16];
};

SecretDigest DigestOf(const char* secret) {
  SecretDigest digest;
  Md5Context md5;
  md5.UpdateLong(secret, strlen(secret));
  md5.Final(digest.bytes);
  return digest;
}

SecretDigest& CurrentSecret() {
  static SecretDigest secret = DigestOf(kDefaultScrambleSecret);
  return secret;
}

void DeriveKey(const uint8_t header[8], uint8_t key[8]) {
  uint8_t digest[16];
  Md5Context md5;
  md5.Update(CurrentSecret().bytes, 16);
  md5.Update(header, 8);
  md5.Final(digest);
  memcpy(key, digest, 8);
}

void XorWithKey(const uint8_t* in, uint8_t* out, uint64_t n, const uint8_t key[8]) {
  for (uint64_t i = 0; i < n; ++i) out[i] = in[i] ^ key[i % 8];
}

// Base64 of RFC 4648 for the text form. Decoding skips blanks and line
// breaks and stops at "=" or any other byte outside the alphabet, so padding
// is neither needed nor checked; a last group of one character is 13.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int AppendBase64(const uint8_t* in, uint64_t n, BmStr* text) {
  uint64_t start = text->length;
  if (int status = text->SetLength(start + (n + 2) / 3 * 4); status != 0) return status;
  char* out = text->data + start;
  for (uint64_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < n) v |= uint32_t(in[i + 1]) << 8;
    if (i + 2 < n) v |= in[i + 2];
    *out++ = kBase64Alphabet[v >> 18];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *out++ = i + 2 < n ? kBase64Alphabet[v & 63] : '=';
  }
  *out = 0;
  return 0;
}

int DecodeBase64(const char* text, uint64_t n, BmStr* bytes) {
  if (int status = bytes->SetLength(n / 4 * 3 + 3); status != 0) return status;
  auto* out = reinterpret_cast<uint8_t*>(bytes->data);
  uint32_t group = 0;
  int collected = 0;
  for (uint64_t i = 0; i < n; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v = Base64Value(c);
    if (v < 0) break;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++collected == 4) {
      *out++ = uint8_t(group >> 16);
      *out++ = uint8_t(group >> 8);
      *out++ = uint8_t(group);
      collected = 0;
      group = 0;
    }
  }
  if (collected == 1) return 13;
  if (collected >= 2) {
    group <<= 6 * (4 - collected);
    *out++ = uint8_t(group >> 16);
    if (collected == 3) *out++ = uint8_t(group >> 8);
  }
  return bytes->SetLength(static_cast<uint64_t>(out - reinterpret_cast<uint8_t*>(bytes->data)));
}

}  // namespace

void SetScrambleSecret(const char* secret) {
  CurrentSecret() = DigestOf(secret == nullptr || *secret == '\0' ? kDefaultScrambleSecret : secret);
}

int ScrambleText(const BmStr& text, BmStr* block) {
  block->Free();
  if (text.IsEmpty()) return 0;
  if (int status = block->SetLength(kHeaderBytes + text.length); status != 0) return status;
  auto* out = reinterpret_cast<uint8_t*>(block->data);
  // Random bits from the kernel give each text its own header, hence its own
  // key; the byte after the header only varies the text form.
  if (int status = platform::GetRandomBytes(out, kHeaderBytes); status != 0) {
    block->Free();
    return status;
  }
  uint8_t key[8];
  DeriveKey(out, key);
  XorWithKey(reinterpret_cast<const uint8_t*>(text.data), out + kHeaderBytes, text.length, key);
  return 0;
}

BmStr ScrambleToText(const BmStr& text) {
  BmStr block;
  BmStr result;
  if (ScrambleText(text, &block) != 0 || result.AssignText(kPrefix).IsEmpty() ||
      AppendBase64(reinterpret_cast<const uint8_t*>(block.data), block.length, &result) != 0) {
    return BmStr();
  }
  return result;
}

int UnscrambleText(const BmStr& text, BmStr* plain) {
  if (text.length < kPrefixLength || memcmp(text.data, kPrefix, kPrefixLength) != 0) return 13;
  BmStr block;
  if (int status = DecodeBase64(text.data + kPrefixLength, text.length - kPrefixLength, &block);
      status != 0) {
    return status;
  }
  return UnscrambleBlock(block.data, block.length, plain);
}

int UnscrambleBlock(const void* block, uint64_t n, BmStr* plain) {
  if (n == 0) {
    plain->Free();
    return 0;
  }
  if (n <= kHeaderBytes) return 3;
  auto* in = static_cast<const uint8_t*>(block);
  if (int status = plain->SetLength(n - kHeaderBytes); status != 0) return status;
  uint8_t key[8];
  DeriveKey(in, key);
  XorWithKey(in + kHeaderBytes, reinterpret_cast<uint8_t*>(plain->data), n - kHeaderBytes, key);
  return 0;
}
