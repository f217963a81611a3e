// The catalog block file (".xdb"), byte by byte.
//
// The file is BLOCKS-NUM blocks of B bytes; block k lies at k*B. B is a
// multiple of 1024, at least 1024; new files use 4096. Every integer
// outside the header text is unsigned and big-endian.
//
// Block 0: header text, lines "NAME: value" each ended by one LF, in this
// order: FORMAT (XMDB), VERSION (3), CHARSET (only when the application has
// a charset name; written lower-case), BLOCK-SIZE, BLOCKS-NUM, FORM (the
// catalog form's URL), RECORDS-NUM, DM-BID, FR-BID, NS-BID, NS2-BID,
// IND-BID (chain ids as "0x" and 16 upper-case hex digits); then an empty
// line and zero bytes. The text with its empty line lies within the first
// 2048 bytes.
//
// Every other block: 0xEE, a type byte, content:
//   0 free block       zeros
//   2 data block, 3 its continuation (rows)
//   4 first block of a chain:
//       [2,6) stamp  [6,10) L  [10] 0  [11,15) E  [15] 0  [16,B) stream
//   5 continuation block of a chain:
//       [2,10) chain id  [10,B) stream
//   6 index chunk
//
// Chains. A stream of E >= 1 bytes lies in n contiguous blocks: n = 1 when
// E <= B-16, else floor((E+5)/(B-10)) + 1. L is the length of the data the
// stream carries; E = L, except for a large field with its owner record:
// E = L + 12 and stream bytes [L, L+12) are "OWNR" and the owner's object
// id (8). A reader that takes E as L (as files before owner records did)
// reads the field's bytes unchanged; any other E is read as E = L. A chain id is
// stamp * 2^32 + first block; the stamp (1 .. 2^31-1) is drawn when a chain
// is first written and kept when it is rewritten or moves, so a reader can
// reject a block of another or an older chain. Id 0: no chain.
//
// Streams of the header's chains:
//   DM   N(4), then N times block(4) used(2)    block numbers strictly
//        increasing, 0 < block < BLOCKS-NUM; 2 < used <= B
//   FR   M(4), then M times first(4) count(4)   ranges sorted, never
//        overlapping nor adjacent; 0 < first, first+count <= BLOCKS-NUM
//   NS, NS2  K(2), then K times id(2) name 0x00   ids 1, 2, 3 ... in order;
//        at most 65534 names (entry 0, the empty name, is not stored)
// All four chains exist in a readable file; none of the streams is empty.
#pragma once

#include <cstdint>

inline constexpr uint8_t kXdbBlockMarker = 0xEE;

enum XdbBlockType : uint8_t {
  kXdbFreeBlock = 0,
  kXdbDataBlock = 2,
  kXdbDataContinuation = 3,
  kXdbChainFirst = 4,
  kXdbChainNext = 5,
  kXdbIndexChunk = 6,
};

inline constexpr uint64_t kXdbNewBlockSize = 4096;
inline constexpr uint64_t kXdbHeaderReadSize = 2048;
inline constexpr uint64_t kXdbChainFirstHeader = 16;
inline constexpr uint64_t kXdbChainNextHeader = 10;
inline constexpr uint64_t kXdbMaxStamp = 2147483647;
inline constexpr uint64_t kXdbMaxNameEntries = 65535;
// The owner record after a large field's bytes: magic, then the object id
// (big-endian) of the document the field was stored under.
inline constexpr uint8_t kXdbOwnerMagic[4] = {'O', 'W', 'N', 'R'};
inline constexpr uint64_t kXdbOwnerRecordSize = 12;

// Blocks of a chain holding length bytes (length >= 1).
inline uint64_t XdbChainBlockCount(uint64_t length, uint64_t block_size) {
  if (length <= block_size - kXdbChainFirstHeader) return 1;
  return (length + 5) / (block_size - kXdbChainNextHeader) + 1;
}

inline uint64_t XdbChainStamp(uint64_t chain_id) { return chain_id >> 32; }
inline uint64_t XdbChainFirstBlock(uint64_t chain_id) { return chain_id & 0xFFFFFFFFu; }
inline uint64_t XdbChainId(uint64_t stamp, uint64_t first) { return (stamp << 32) | first; }

inline void PutBE16(uint8_t* out, uint64_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}
inline void PutBE32(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
inline uint64_t GetBE16(const uint8_t* in) { return (uint64_t{in[0]} << 8) | in[1]; }
inline uint64_t GetBE32(const uint8_t* in) {
  return (uint64_t{in[0]} << 24) | (uint64_t{in[1]} << 16) | (uint64_t{in[2]} << 8) | in[3];
}
inline uint64_t GetBE64(const uint8_t* in) { return (GetBE32(in) << 32) | GetBE32(in + 4); }
inline void PutBE64(uint8_t* out, uint64_t value) {
  PutBE32(out, value >> 32);
  PutBE32(out + 4, value);
}
