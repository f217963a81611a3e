/*
 * Computes an MD5 digest from input of any chunking. Update counts the bits, fills the 64-byte
 * buffer and hands each full block to Transform, which mixes it into the four state words. Final
 * pads through the same Update, so the last block takes the ordinary path, and then writes out the
 * state.
 */
#include "util/md5_context.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotation of each step, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void Md5Context::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = block + 4 * i;
    // Assembled byte by byte, least significant first, so the result does not depend on the
    // machine's byte order or the block's alignment.
    x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    // The four words change roles each step: d takes c, c takes b, b gets the new value and a
    // takes the old d.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + std::rotl(a + f + kSine[i] + x[g], kShift[i / 16][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Context::Update(const void* bytes, int32_t n) {
  if (n <= 0) return;
  auto* in = static_cast<const uint8_t*>(bytes);
  uint32_t len = static_cast<uint32_t>(n);
  // Must be read before count_low grows, as it tells where the earlier input ended in the buffer.
  uint32_t used = (count_low >> 3) & 63;
  uint32_t bits = len << 3;
  count_low += bits;
  // A sum smaller than what was added means the low half wrapped. The next line adds the bits that
  // the shift by 3 pushed out: 2^30 bytes give a low part of 0 and a high part of 2.
  if (count_low < bits) ++count_high;
  count_high += len >> 29;

  uint32_t room = 64 - used;
  uint32_t i = 0;
  if (len >= room) {
    memcpy(buffer + used, in, room);
    Transform(buffer);
    // Whole blocks are compressed straight from the input; the remaining 0 to 63 bytes go into the
    // buffer below.
    for (i = room; i + 63 < len; i += 64) Transform(in + i);
    used = 0;
  }
  memcpy(buffer + used, in + i, len - i);
}

void Md5Context::UpdateLong(const void* bytes, uint64_t n) {
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  auto* in = static_cast<const uint8_t*>(bytes);
  for (; n > kChunk; n -= kChunk, in += kChunk) Update(in, static_cast<int32_t>(kChunk));
  Update(in, static_cast<int32_t>(n));
}

void Md5Context::Final(uint8_t out[16]) {
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = uint8_t(count_low >> (8 * i));
    length[4 + i] = uint8_t(count_high >> (8 * i));
  }
  // 0x80 then zeros up to 56 bytes modulo 64, then the bit count.
  static constexpr uint8_t kPadding[64] = {0x80};
  // The bit count was saved above because the padding itself goes through Update and changes it.
  // With 3 bytes used, 53 are added to reach 56; with 60 used, 60 are added to reach 120, and the
  // 8 length bytes then complete a block.
  uint32_t used = (count_low >> 3) & 63;
  Update(kPadding, static_cast<int32_t>(used < 56 ? 56 - used : 120 - used));
  Update(length, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(state[i] >> (8 * j));
  }
}

void ComputeMd5(const void* bytes, int32_t n, uint8_t out[16]) {
  Md5Context context;
  context.Update(bytes, n);
  context.Final(out);
}
