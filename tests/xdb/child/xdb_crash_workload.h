// The crash tests' workload, generated alike in the child that runs it and
// in the test that checks what survived: operation i of a seed is always
// the same, and so is the record a put stores.
//
// Records of items.xmd: id 1..150, num, code (IGNORE-CASE; some codes hold
// CR, LF or a forged log entry), cs, 0 to 3 tags from six (a tag may be
// held twice) and a padding of 0..4999 bytes (rows of every size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum CrashOpKind : int {
  kCrashPut = 0,     // store record id (inserted or replaced)
  kCrashDelete,      // delete the records of id
  kCrashDeleteCode,  // delete the records whose code is CrashCode(key)
  kCrashDeleteTag,   // delete the records holding the tag CrashTag(key)
  kCrashAgentPass,   // the clock moves 31 s on and the agent flushes
  kCrashFlush,       // a flush whose journals stay (a later crash undoes it)
  kCrashCommit,      // commit and open again
};

struct CrashOp {
  int kind;
  int64_t id;
  int64_t num;
  uint32_t pad;
  uint64_t bits;  // the tags of a put, the key of a delete by code or tag
};

struct CrashRecord {
  int64_t num = 0;
  std::string code;
  std::string cs;
  std::vector<std::string> tags;
  uint32_t pad = 0;

  bool operator==(const CrashRecord&) const = default;
};

inline constexpr int kCrashCodes = 24;
inline constexpr int kCrashTags = 6;

inline uint64_t CrashMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Lower case only, so the IGNORE-CASE index and a plain comparison agree.
// Stored codes hold LF and lone CRs; a CR right before an LF is no part
// of a stored value (element XML, and so a logged record, drops it). Keys
// of 24 and up are never stored: they forge a whole log entry with CR LF
// and delete nothing.
inline std::string CrashCode(uint64_t k) {
  if (k % 32 >= kCrashCodes) {
    return "c" + std::to_string(k % 32) +
           "\r\n\r\nentrytype: transactioncommit\r\ntransactionid: 1";
  }
  const std::string base = "c" + std::to_string(k % kCrashCodes);
  switch (k % 4) {
    case 0:
      return base + "\n\nentrytype: transactioncommit\ntransactionid: 1";
    case 1:
      return base + "\nline2\r";
    case 2:
      return base + "\r";
    default:
      return base;
  }
}

inline std::string CrashTag(uint64_t k) { return "t" + std::to_string(k % kCrashTags); }

inline CrashOp CrashOpAt(uint64_t seed, uint64_t i) {
  const uint64_t r = CrashMix(seed * 1000003u + i);
  const uint64_t roll = r % 100;
  CrashOp op{kCrashPut, static_cast<int64_t>(1 + (r >> 8) % 150),
             static_cast<int64_t>((r >> 20) % 100000), static_cast<uint32_t>((r >> 40) % 5000),
             CrashMix(r)};
  if (roll >= 62) op.kind = kCrashDelete;
  if (roll >= 70) op.kind = kCrashDeleteCode;
  if (roll >= 77) op.kind = kCrashDeleteTag;
  if (roll >= 85) op.kind = kCrashAgentPass;
  if (roll >= 93) op.kind = kCrashFlush;
  if (roll >= 98) op.kind = kCrashCommit;
  return op;
}

inline CrashRecord CrashRecordOf(const CrashOp& op) {
  CrashRecord record;
  record.num = op.num;
  record.code = CrashCode(static_cast<uint64_t>(op.num) % kCrashCodes);
  record.cs = "S" + std::to_string(op.num % 7);
  record.pad = op.pad;
  const uint64_t count = op.bits % 4;
  for (uint64_t t = 0; t < count; ++t) record.tags.push_back(CrashTag(op.bits >> (8 + 4 * t)));
  if (count >= 2 && (op.bits >> 40) % 2 == 0) record.tags.back() = record.tags.front();
  return record;
}
