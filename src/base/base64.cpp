/*
 * Turns bytes into Base64 text and back, using lookup tables and small stack buffers. The TFile
 * methods do the work: encoding gathers a full group of bytes before each write, while decoding
 * sorts every byte by class and gathers digits until a group is full. EncodeBase64 and
 * BmStr::DecodeBase64 wrap memory in a TReadBufFile and take the same road. The decode tables are
 * built from the encoding alphabet at compile time, so the two directions cannot drift apart.
 */
#include "base/base64.h"

#include <array>

#include "base/bm_block.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum CharClass : uint8_t { kDigit = 0, kSkip = 1, kEnd = 2 };

// A value of 0 stands both for 'A' and for bytes outside the alphabet, so klass must be consulted
// before value is used.
struct DecodeTables {
  std::array<uint8_t, 256> value{};
  std::array<uint8_t, 256> klass{};
};

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables t;
  // Every byte starts as an end mark; the loops below then carve out blanks and digits.
  for (int b = 0; b < 256; ++b) t.klass[b] = kEnd;
  for (uint8_t b : {'\t', '\n', '\r', ' '}) t.klass[b] = kSkip;
  for (int i = 0; i < 64; ++i) {
    auto c = static_cast<uint8_t>(kAlphabet[i]);
    t.value[c] = static_cast<uint8_t>(i);
    t.klass[c] = kDigit;
  }
  return t;
}

constexpr DecodeTables kTables = MakeDecodeTables();

// Multiples of 3 and of 4, so only the last group can be partial and no bits carry over between
// groups.
constexpr uint64_t kEncodeGroup = 45;
constexpr uint64_t kDecodeGroup = 60;
constexpr uint64_t kDecodePiece = 4096;

// Encodes whole triples of in; returns the characters written to out.
uint64_t EncodeTriples(const uint8_t* in, uint64_t n, char* out) {
  char* o = out;
  for (uint64_t i = 0; i + 3 <= n; i += 3) {
    // "Man" is 77, 97, 110, or 0x4D616E; cut into six-bit pieces it gives 19, 22, 5, 46, which is
    // "TWFu".
    uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  return o - out;
}

// Decodes n characters (n % 4 != 1) to bytes; returns the bytes written.
uint64_t DecodeChars(const uint8_t* in, uint64_t n, uint8_t* out) {
  uint8_t* o = out;
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t v = kTables.value[in[i]] << 18 | kTables.value[in[i + 1]] << 12 |
                 kTables.value[in[i + 2]] << 6 | kTables.value[in[i + 3]];
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  // Two characters hold 12 bits and give one byte, three hold 18 and give two; the spare low bits
  // are dropped. "TWE" decodes to "Ma".
  uint64_t rest = n - i;
  if (rest >= 2) {
    uint32_t v = kTables.value[in[i]] << 18 | kTables.value[in[i + 1]] << 12;
    if (rest == 3) v |= kTables.value[in[i + 2]] << 6;
    *o++ = static_cast<uint8_t>(v >> 16);
    if (rest == 3) *o++ = static_cast<uint8_t>(v >> 8);
  }
  return o - out;
}

}  // namespace

int TFile::EncodeBase64To(BmBlock* block, bool line_breaks) {
  uint64_t size = 0;
  // A third more for the digits, and size / 22 for the line ends, which take 2 characters per 45
  // bytes.
  if (GetStreamSize(&size) == 0) (void)block->Reserve(size * 4 / 3 + size / 22 + 1024);  // a hint
  uint8_t group[kEncodeGroup];
  char text[kEncodeGroup / 3 * 4];
  uint64_t count = 0;
  for (;;) {
    uint64_t have = 0;
    int status = 0;
    // A read may return fewer bytes than asked for. Without this loop a short read would put
    // padding or a line end in the middle of the text.
    while (have < kEncodeGroup) {
      uint64_t got = 0;
      status = Read(group + have, kEncodeGroup - have, &got);
      if (status != 0) break;
      have += got;
    }
    if (status != 0 && status != kStatusEndOfData) return status;
    // Reached for empty input, and after the last full group when the length is a multiple of 45.
    if (have == 0) return 0;

    uint64_t chars = EncodeTriples(group, have, text);
    char pad[2] = {'=', '='};
    uint64_t pads = 0;
    uint64_t rest = have % 3;
    if (rest != 0) {
      const uint8_t* tail = group + have - rest;
      // Missing bytes count as zero bits: a lone "M" gives 19 and 16, so "TQ", and two pads
      // complete the four.
      uint32_t v = tail[0] << 16 | (rest == 2 ? tail[1] << 8 : 0);
      text[chars++] = kAlphabet[v >> 18];
      text[chars++] = kAlphabet[v >> 12 & 63];
      if (rest == 2) text[chars++] = kAlphabet[v >> 6 & 63];
      pads = 3 - rest;
    }
    if (int w = block->Write(text, chars, &count)) return w;
    if (pads != 0) {
      if (int w = block->Write(pad, pads, &count)) return w;
    }
    if (line_breaks) block->status = block->Write("\r\n", 2, &count);
    // A short group means the end of data was already met, so the source is not read again.
    if (have < kEncodeGroup) return 0;
  }
}

int TFile::DecodeBase64To(BmBlock* block, uint64_t* consumed) {
  uint64_t size = 0;
  if (GetStreamSize(&size) == 0) (void)block->Reserve(size + 1024);  // a hint
  uint8_t chars[kDecodeGroup];
  uint8_t bytes[kDecodeGroup / 4 * 3];
  uint8_t piece[kDecodePiece];
  uint64_t have = 0;
  uint64_t taken = 0;
  uint64_t count = 0;
  bool ended = false;
  while (!ended) {
    // Read ahead a piece; whatever follows the text goes back to the source,
    // so the stream ends up exactly as after a byte-by-byte read.
    uint64_t got = 0;
    if (Read(piece, sizeof piece, &got) != 0) break;
    for (uint64_t i = 0; i < got; ++i) {
      uint8_t c = piece[i];
      uint8_t klass = kTables.klass[c];
      if (klass == kEnd) {
        (void)PushBack(piece + i, got - i);  // stays for the next reader
        ended = true;
        break;
      }
      // Counts digits and blanks but not the byte that ends the text: for "TWFu", CR, LF, "=" it
      // stops at 6, the offset of "=".
      ++taken;
      if (klass == kSkip) continue;
      chars[have++] = c;
      if (have == kDecodeGroup) {
        uint64_t n = DecodeChars(chars, have, bytes);
        if (int w = block->Write(bytes, n, &count)) {
          (void)PushBack(piece + i + 1, got - i - 1);
          return w;
        }
        have = 0;
      }
    }
  }
  // Full groups are multiples of 4, so the remainder in have speaks for the whole text. One
  // leftover digit has six bits, too few for a byte.
  if (have % 4 == 1) return kStatusInvalidFormat;
  uint64_t n = DecodeChars(chars, have, bytes);
  int status = block->Write(bytes, n, &count);
  // Written only on success; after a failure the caller's value is unchanged.
  if (status == 0) *consumed = taken;
  return status;
}

BmStr EncodeBase64(const void* data, uint64_t length) {
  TReadBufFile source(data, length);
  BmBlock block;
  BmStr text;
  if (source.EncodeBase64To(&block, false) == 0) text.TakeBlock(&block);
  return text;
}

int BmStr::DecodeBase64(BmBlock* block, uint64_t* consumed) const {
  TReadBufFile source(Text(), length);
  // The stream form writes its count without a null check, so a local takes it and consumed may be
  // null here.
  uint64_t taken = 0;
  int status = source.DecodeBase64To(block, &taken);
  if (status == 0 && consumed != nullptr) *consumed = taken;
  return status;
}
