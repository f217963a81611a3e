/*
 * Computes SHA-1 incrementally: Input() collects bytes in block and calls Transform() whenever 64
 * are there, and Result() pads the rest and writes the digest. The first Result() closes the
 * context, so later input is ignored and further calls give the same digest. ComputeSha1() runs
 * the whole sequence on a fresh context.
 */
#include "util/sha1_context.h"

#include <bit>
#include <cstring>

void Sha1Context::Transform() {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    const uint8_t* p = block + 4 * t;
    w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t temp = std::rotl(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  index = 0;
}

void Sha1Context::Input(const uint8_t* bytes, uint32_t n) {
  while (n > 0 && !corrupted && !computed) {
    // index is below 64 here because Transform() resets it, so take is at least 1 and the loop
    // advances.
    uint32_t take = 64 - static_cast<uint32_t>(index);
    if (take > n) take = n;
    memcpy(block + index, bytes, take);
    index += static_cast<int32_t>(take);
    bytes += take;
    n -= take;
    uint32_t bits = take * 8;
    length_low += bits;
    // A sum smaller than its addend has wrapped: 0xfffffe00 + 512 gives 0, so one is carried into
    // length_high.
    if (length_low < bits && ++length_high == 0) corrupted = true;
    if (index == 64) Transform();
  }
}

void Sha1Context::Result(uint8_t out[20]) {
  if (!computed) {
    // 0x80, zeros up to 56 bytes of the block, then the bit count.
    block[index++] = 0x80;
    // The bit count needs the last 8 bytes. A 55-byte message leaves index at 56 and fits in one
    // block; a 56-byte message leaves 57, so this block is zero-filled and compressed, and the
    // count goes into a second one.
    if (index > 56) {
      memset(block + index, 0, 64 - static_cast<size_t>(index));
      Transform();
    }
    memset(block + index, 0, 56 - static_cast<size_t>(index));
    for (int i = 0; i < 4; ++i) {
      block[56 + i] = uint8_t(length_high >> (24 - 8 * i));
      block[60 + i] = uint8_t(length_low >> (24 - 8 * i));
    }
    Transform();
    computed = true;
  }
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(state[i] >> (24 - 8 * j));
  }
}

void ComputeSha1(const void* bytes, int32_t n, uint8_t out[20]) {
  Sha1Context context;
  if (n > 0) context.Input(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(n));
  context.Result(out);
}
