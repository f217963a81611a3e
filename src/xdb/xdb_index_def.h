// XdbIndexDef: one index of a catalog, with its chunks.
//
// On disk (all inside the catalog file, integers big-endian):
//   index directory (chain IND-BID)  N(4), then N times: the dotted key path
//        and 0x00, ignore case(1), reserved flag(1), 0x00, the chunk
//        directory's chain id (stamp 4, first block 4)
//   chunk directory (a chain per index)  reserved word 1 (4), reserved
//        word 2 (4), 0x00, M(4), then M times: block(4), used size(2),
//        low key, high key (values as in xdb_value.h, bits 5-7 clear)
//   chunk block (type 6)  0xEE 6, id-index byte, key field count, K(2),
//        K entries ascending: key values, the record id (8; not in the id
//        index, whose key is the id), the data block (low 32 bits)
// Invariants: entries ascend within a chunk; low and high are a chunk's
// smallest and largest keys; a chunk's high key is at or below the next
// chunk's low key; no chunk is empty; a chunk's form never exceeds B, so no
// entry of more than B-6 bytes is indexed.
//
// Entries hold one value per key field; every index has one key field.
// Owned by the catalog and used under its lock only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_variant.h"
#include "base/t_array.h"
#include "xdb/keyed_t_array.h"
#include "xdb/xdb_index_key.h"

// The bytes of a chunk block before its entries.
inline constexpr uint64_t kXdbChunkHeader = 6;

struct XdbIndexEntry {
  BmVariant value;
  IndexEntry ref;
};

struct XdbIndexChunk {
  uint64_t block = 0;
  XdbIndexKey low;
  XdbIndexKey high;
  uint8_t loaded = 0;
  uint8_t dirty = 0;
  // The block's used size was counted from these entries; an insertion
  // then adds its entry's size instead of counting the chunk again.
  uint8_t used_counted = 0;
  std::vector<XdbIndexEntry> entries;  // valid while loaded
};

struct XdbIndexDef {
  XdbIndexDef() = default;
  XdbIndexDef(const XdbIndexDef&) = delete;
  XdbIndexDef& operator=(const XdbIndexDef&) = delete;
  ~XdbIndexDef();

  TArray<uint64_t*> key_paths;  // zero-terminated atom paths, owned
  uint64_t key_field_count = 1;
  bool ignore_case = false;
  uint8_t reserved_flag = 0;
  uint8_t needs_rebuild = 1;
  TArray<XdbIndexChunk*> chunks;  // ascending key ranges, owned
  uint64_t reserved1 = 0;
  uint64_t reserved2 = 0;
  uint64_t directory_id = 0;
  uint8_t directory_dirty = 0;
  uint64_t loaded_chunks = 0;
  // No chunk below this position is both loaded and clean: where the
  // cache's trim starts looking for one to drop (0 is always right). A
  // chunk that is read, written or moved down below it lowers it.
  uint64_t clean_floor = 0;

  // The dotted key path ("" without one).
  BmStr KeyPathText() const;
  // Drops every chunk record.
  void FreeChunks();
};
