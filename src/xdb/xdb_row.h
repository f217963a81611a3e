// Rows in memory: a decoded record with the bytes kept beside it, and the
// cached data block that holds rows in stored order.
//
// Row encoding (field lists, see xdb_value.h for values):
//   field  name number (1 byte, the catalog's name table; 0 is never one),
//          value (bit 5 set when child fields follow), the child fields
//          and a 0 byte
//   list   fields, then a 0 byte; a list without fields is no bytes at all
//   row    the list of a record's children; before its closing 0: the kept
//          bytes, then the attribute "__aux_data_bid" when the row's extra
//          data lives in a chain
// Attribute fields (bit 7): "QARSO-FORM" (first among the fields of an
// element taken from another form: that form's reference), "EXT-OBJECT-ID"
// and "SIZE" (first among the fields of a string held outside the record).
// Kept bytes are top-level fields the form no longer declares, exactly as
// stored and ended by a 0 byte; they are written back unchanged.
//
// Data block (B the block size, S the length of its rows):
//   first block, type 2   [2,6) S+2   [6,8) rows   [8, 8+min(S,B-8)) rows
//   continuation, type 3  [2,10) the record id   [10, ...) the next bytes
// A data block spans n = floor((S-3)/(B-10)) + 1 blocks when S > B-8, and
// then holds exactly one row. Used size: S+8 for one block, B for a run.
//
// Ownership: a data block holds one reference on each row's record (none
// for a row not decoded yet) and owns its kept bytes and its image
// (BmAlloc). Used under the catalog lock only.
#pragma once

#include <cstdint>

#include "base/bm_alloc.h"
#include "storage/wide_array.h"

class XmElem;

struct XdbRow {
  XmElem* record;  // one reference
  uint8_t* kept;   // with its terminating 0; null when none
  uint64_t kept_length;
  uint64_t aux_chain_id;  // "__aux_data_bid", 0 when none
  // The record's id when the row was placed or read: where FindRowById
  // looks first. The record's own id field stays the authority.
  uint64_t id_hint;
  // The row's encoded length when it was last measured while nothing but
  // the row held its record or any element below it; 0 when unknown.
  uint64_t size = 0;
  // A row not decoded yet (record null): where its stored bytes lie in the
  // block's image. Its id_hint is the id those bytes hold.
  uint64_t stored_at = 0;
  uint64_t stored_length = 0;
};

struct XdbDataBlock {
  WideArray<XdbRow> rows;
  uint8_t dirty = 0;
  // Set whenever the block is handed out (LoadDataBlock): a holder may
  // since have changed its records in memory, so no kept row size of the
  // block is trusted until its rows are measured again.
  uint8_t exposed = 0;
  uint64_t block_count = 1;
  // A block read for one row (XdbStorage::LoadDataRow) decodes only the
  // rows asked for: the others keep their stored bytes here (BmAlloc),
  // until every row is decoded, which any other use of the block does
  // first.
  uint8_t* image = nullptr;
  uint64_t undecoded = 0;  // rows without a record, unlocated ones included
  // Rows are located (their places and ids found) in order, only as far as
  // a read needs: the last `unlocated` rows are not yet, and the next one
  // starts at image[locate_at]; the rows' bytes end at image[image_end].
  uint64_t unlocated = 0;
  uint64_t locate_at = 0;
  uint64_t image_end = 0;

  XdbDataBlock() = default;
  XdbDataBlock(const XdbDataBlock&) = delete;
  XdbDataBlock& operator=(const XdbDataBlock&) = delete;
  ~XdbDataBlock() { BmFree(image); }
};

inline constexpr uint64_t kXdbDataHeader = 8;
inline constexpr uint64_t kXdbDataNextHeader = 10;

// Blocks of a data block whose rows take s bytes.
inline uint64_t XdbDataBlockCount(uint64_t s, uint64_t block_size) {
  if (s <= block_size - kXdbDataHeader) return 1;
  return (s - 3) / (block_size - kXdbDataNextHeader) + 1;
}

// The first row of the block whose record id is id, or null. A row not
// decoded yet is found by the id its stored bytes hold; a row not located
// yet is not found.
XdbRow* FindRowById(XdbDataBlock* block, uint64_t id);
// The first row from row `from` on, among the located ones, whose id hint
// is id and still holds: FindRowById's quick pass.
XdbRow* FindRowByHint(XdbDataBlock* block, uint64_t id, uint64_t from);
