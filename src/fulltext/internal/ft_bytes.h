// Big-endian integers and chunk sizes of the index file, and the format
// faults found while reading it.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

// A chunk block begins with its kind byte and its 16-bit entry count.
inline constexpr uint64_t kChunkHeader = 3;
// A pair in a version 2 posting or document chunk: its key and its value,
// 64 bits each.
inline constexpr uint64_t kPairBytes = 16;
// A version 3 pair chunk's header: kind, count, key and value widths, key
// and value bases.
inline constexpr uint64_t kCompactChunkHeader = 21;

inline void FtPut16(uint8_t* out, uint64_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}
inline void FtPut32(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
inline void FtPut64(uint8_t* out, uint64_t value) {
  const uint64_t big = htobe64(value);
  memcpy(out, &big, 8);
}
inline uint64_t FtGet(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}
// The pair fields, read often enough for one load each.
inline uint64_t FtGet64(const uint8_t* in) {
  uint64_t value;
  memcpy(&value, in, 8);
  return be64toh(value);
}

// An unsigned integer of 0 to 8 bytes. The widths a compact chunk uses
// most get their own loads.
[[gnu::always_inline]] inline uint64_t FtGetN(const uint8_t* in, uint32_t bytes) {
  switch (bytes) {
    case 0:
      return 0;
    case 1:
      return in[0];
    case 2:
      return FtGet(in, 2);
    case 3:
      return FtGet(in, 3);
    case 8:
      return FtGet64(in);
    default:
      return FtGet(in, static_cast<int>(bytes));
  }
}
inline void FtPutN(uint8_t* out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = bytes; i-- > 0; value >>= 8) out[i] = static_cast<uint8_t>(value);
}
// The bytes an unsigned number needs (0 for 0).
inline uint32_t FtWidthOf(uint64_t value) {
  uint32_t bytes = 0;
  for (; value != 0; value >>= 8) ++bytes;
  return bytes;
}

// Where the pairs of a pair chunk lie and how wide they are. Version 2 keeps
// every key and value in 8 bytes; version 3 keeps each chunk's keys and
// values as offsets from its bases in the fewest bytes its range needs, so
// a chunk of one word's postings spends no byte on the key.
struct FtPairLayout {
  uint64_t header = 3;
  uint32_t keyBytes = 8;
  uint32_t valueBytes = 8;
  uint64_t keyBase = 0;
  uint64_t valueBase = 0;

  uint64_t PairBytes() const { return keyBytes + valueBytes; }
  uint64_t Used(uint64_t count) const { return header + count * PairBytes(); }
  const uint8_t* At(const uint8_t* chunk, uint64_t i) const {
    return chunk + header + i * PairBytes();
  }
  uint64_t KeyAt(const uint8_t* chunk, uint64_t i) const {
    return keyBase + FtGetN(At(chunk, i), keyBytes);
  }
  uint64_t ValueAt(const uint8_t* chunk, uint64_t i) const {
    return valueBase + FtGetN(At(chunk, i) + keyBytes, valueBytes);
  }
  // The first of the pairs [lo, hi) whose key is not below key (with past,
  // above key): keys ascend in a chunk.
  uint64_t KeyBound(const uint8_t* chunk, uint64_t lo, uint64_t hi, uint64_t key, bool past) const {
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const uint64_t at = KeyAt(chunk, mid);
      if (at < key || (past && at == key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // Whether the widths and bases can hold the pair as it is.
  bool Holds(uint64_t key, uint64_t value) const {
    return key >= keyBase && FtWidthOf(key - keyBase) <= keyBytes && value >= valueBase &&
           FtWidthOf(value - valueBase) <= valueBytes;
  }
  void Put(uint8_t* chunk, uint64_t i, uint64_t key, uint64_t value) const {
    uint8_t* out = chunk + header + i * PairBytes();
    FtPutN(out, key - keyBase, keyBytes);
    FtPutN(out + keyBytes, value - valueBase, valueBytes);
  }
  // The compact header's fields after the kind and count.
  void PutHeader(uint8_t* chunk) const {
    chunk[3] = static_cast<uint8_t>(keyBytes);
    chunk[4] = static_cast<uint8_t>(valueBytes);
    FtPut64(chunk + 5, keyBase);
    FtPut64(chunk + 13, valueBase);
  }
};

// Whether one of count fields of width bytes, stride bytes apart from in,
// holds value: the loop per width keeps the scan of a long run tight.
inline bool FtFieldsHold(const uint8_t* in, uint64_t count, uint64_t stride, uint32_t width,
                         uint64_t value) {
  switch (width) {
    case 1:
      for (uint64_t i = 0; i < count; ++i, in += stride) {
        if (in[0] == value) return true;
      }
      return false;
    case 2:
      for (uint64_t i = 0; i < count; ++i, in += stride) {
        if (FtGet(in, 2) == value) return true;
      }
      return false;
    case 3:
      for (uint64_t i = 0; i < count; ++i, in += stride) {
        if (FtGet(in, 3) == value) return true;
      }
      return false;
    default:
      for (uint64_t i = 0; i < count; ++i, in += stride) {
        if (FtGetN(in, width) == value) return true;
      }
      return false;
  }
}

// The ranges of a run of pairs, grown one pair at a time, and the compact
// layout they need.
struct FtPairSpan {
  uint64_t count = 0;
  uint64_t minKey = UINT64_MAX, maxKey = 0;
  uint64_t minValue = UINT64_MAX, maxValue = 0;

  void Add(uint64_t key, uint64_t value) {
    ++count;
    if (key < minKey) minKey = key;
    if (key > maxKey) maxKey = key;
    if (value < minValue) minValue = value;
    if (value > maxValue) maxValue = value;
  }
  FtPairLayout Compact() const {
    FtPairLayout layout;
    layout.header = kCompactChunkHeader;
    if (count == 0) return layout;
    layout.keyBase = minKey;
    layout.valueBase = minValue;
    layout.keyBytes = FtWidthOf(maxKey - minKey);
    layout.valueBytes = FtWidthOf(maxValue - minValue);
    return layout;
  }
};

// A cursor over bytes read from the file: every read checks the end first.
struct FtByteReader {
  const uint8_t* data;
  uint64_t length;
  uint64_t pos = 0;

  bool Has(uint64_t n) const { return length - pos >= n; }
  // False (nothing consumed) when fewer than bytes remain.
  bool Read(int bytes, uint64_t* value) {
    if (!Has(static_cast<uint64_t>(bytes))) return false;
    *value = FtGet(data + pos, bytes);
    pos += static_cast<uint64_t>(bytes);
    return true;
  }
};

// Raises "Invalid full-text index file: <what>" with the block (or other
// number) it concerns and returns 13.
[[nodiscard]] int FtFormatFault(const char* what, uint64_t number);
