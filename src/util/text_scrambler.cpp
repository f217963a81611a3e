/*
 * Scrambles a text by XOR with an 8-byte key derived from the process-wide secret and a random
 * header stored in front of the result. Unscrambling reads that header, derives the same key and
 * applies the same XOR. The text functions wrap the block functions with a prefix and Base64.
 */
#include "util/text_scrambler.h"

#include <cstring>

#include "base/base64.h"
#include "base/bm_block.h"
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

// The default digest is computed on first use, so no start-up order matters. Later replacement
// takes no lock.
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

// XOR undoes itself, so this one loop serves both directions: 0x41 with key byte 0x0f gives 0x4e,
// and 0x4e gives 0x41 again.
void XorWithKey(const uint8_t* in, uint8_t* out, uint64_t n, const uint8_t key[8]) {
  for (uint64_t i = 0; i < n; ++i) out[i] = in[i] ^ key[i % 8];
}

}  // namespace

void SetScrambleSecret(const char* secret) {
  // Texts already scrambled need the secret they were made under; the block does not record which
  // one that was.
  CurrentSecret() = DigestOf(secret == nullptr || *secret == '\0' ? kDefaultScrambleSecret : secret);
}

int ScrambleText(const BmStr& text, BmStr* block) {
  // block is emptied before text is read, so the two must be different objects.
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
  if (ScrambleText(text, &block) != 0) return BmStr();
  BmStr encoded = EncodeBase64(block.data, block.length);
  // A failed encoding must not come out as the bare prefix, which would read back as a valid empty
  // text.
  if (encoded.IsEmpty() && !block.IsEmpty()) return BmStr();
  return StrConcatText(kPrefix, encoded);
}

int UnscrambleText(const BmStr& text, BmStr* plain) {
  if (text.length < kPrefixLength || memcmp(text.data, kPrefix, kPrefixLength) != 0) return 13;
  BmStr encoded;
  if (int status = encoded.AssignBytes(text.data + kPrefixLength, text.length - kPrefixLength)) {
    return status;
  }
  BmBlock block;
  if (int status = encoded.DecodeBase64(&block)) return status;
  return UnscrambleBlock(block.data, block.size, plain);
}

int UnscrambleBlock(const void* block, uint64_t n, BmStr* plain) {
  if (n == 0) {
    plain->Free();
    return 0;
  }
  // Scrambling an empty text writes no block at all, so a real one has at least 10 bytes. The test
  // also keeps the unsigned n - kHeaderBytes from wrapping.
  if (n <= kHeaderBytes) return 3;
  auto* in = static_cast<const uint8_t*>(block);
  if (int status = plain->SetLength(n - kHeaderBytes); status != 0) return status;
  uint8_t key[8];
  DeriveKey(in, key);
  XorWithKey(in + kHeaderBytes, reinterpret_cast<uint8_t*>(plain->data), n - kHeaderBytes, key);
  return 0;
}
