// Index maintenance and lookup: a record's keys go into every index, chunks
// fill, split and disappear, and lookups find references by key, by range
// and on either side of a key (layout in xdb_index_def.h).
#include <algorithm>
#include <cstring>

#include "base/bm_block.h"
#include "base/runtime_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_storage.h"

namespace {

// The two inline paths give -1, 0 or 1, and callers test just the sign. Strings under ignore_case
// and keys of different kinds go on to the general order. Sorting, chunk ranges and the binary
// searches all rest on this one order, so a change here would leave chunks already stored out of
// order.
int32_t Cmp(const XdbIndexDef& def, const BmVariant& a, const BmVariant& b) {
  // Ids and other integer keys: the general order's answer, inline.
  if (a.kind == kKindInteger && b.kind == kKindInteger) {
    return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  }
  // Strings where case counts: byte order up to the terminating zero.
  if (a.kind == kKindString && b.kind == kKindString && !def.ignore_case) {
    // strcmp compares bytes as unsigned values, so a byte of 0x80 or more sorts above ASCII, and
    // "ab" sorts below "abc".
    const int c = strcmp(a.text.Text(), b.text.Text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return BmVariant::Compare(a, b, def.ignore_case);
}

// Equal keys: the ignore-case order, or script equality when case counts.
bool Eq(const XdbIndexDef& def, const BmVariant& a, const BmVariant& b) {
  return def.ignore_case ? Cmp(def, a, b) == 0 : a.Equals(b);
}

// Low and High read the bounds kept in the chunk record, not its entries, so a search can pick a
// chunk that is not loaded.
const BmVariant& Low(const XdbIndexChunk* chunk) { return chunk->low.values[0]; }
const BmVariant& High(const XdbIndexChunk* chunk) { return chunk->high.values[0]; }

// True means that the key may be in the chunk, not that it is: a chunk with the keys 10 and 20
// also answers true for 15. Both ends count, because a run of equal keys can end one chunk and
// begin the next.
bool RangeHolds(const XdbIndexDef& def, const XdbIndexChunk* chunk, const BmVariant& key) {
  return Cmp(def, key, Low(chunk)) >= 0 && Cmp(def, key, High(chunk)) <= 0;
}

// The key's place among a chunk's entries: an equal entry, else the first
// above it; false only when the key is above every entry.
bool FindEntryPosition(const XdbIndexDef& def, const XdbIndexChunk& chunk, const BmVariant& key,
                       uint64_t* position) {
  uint64_t k = chunk.entries.size();
  if (k == 0) {
    *position = 0;
    return false;
  }
  // The last entry is tested first. Past these tests the key is below entries[k - 1], so hi is a
  // valid answer from the start and the search just narrows it.
  int32_t last = Cmp(def, key, chunk.entries[k - 1].value);
  if (last > 0) {
    *position = k;
    return false;
  }
  if (last == 0) {
    *position = k - 1;
    return true;
  }
  // With 10, 20, 30, 40 and the key 25, lo and hi go from 0 and 3 to 1 and 3, then to 1 and 2.
  // There mid equals lo, and since 25 is above 20 the position is 2, the place of 30.
  uint64_t lo = 0;
  uint64_t hi = k - 1;
  while (lo != hi) {
    uint64_t mid = (lo + hi) / 2;
    if (mid == lo) {
      *position = Cmp(def, key, chunk.entries[lo].value) > 0 ? hi : lo;
      return true;
    }
    int32_t c = Cmp(def, key, chunk.entries[mid].value);
    // Among several equal entries this is whichever one the halving meets, not necessarily the
    // first.
    if (c == 0) {
      *position = mid;
      return true;
    }
    if (c > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *position = lo;
  return true;
}

// Groups of equal keys (sorted), each with its count.
struct KeyGroup {
  // Points into the sorted vector, not at a copy, so that vector must outlive the group unchanged.
  // The rest of the run follows it, which makes key[n] valid for n below count.
  const BmVariant* key;
  uint64_t count;
};

// Sorts the caller's keys in place and then cuts them into runs: b, a, b becomes a, b, b and gives
// the groups a with 1 and b with 2.
std::vector<KeyGroup> GroupKeys(const XdbIndexDef& def, std::vector<BmVariant>* keys) {
  std::stable_sort(keys->begin(), keys->end(),
                   [&def](const BmVariant& a, const BmVariant& b) { return Cmp(def, a, b) < 0; });
  std::vector<KeyGroup> groups;
  for (const BmVariant& key : *keys) {
    if (!groups.empty() && Eq(def, *groups.back().key, key)) {
      ++groups.back().count;
    } else {
      groups.push_back(KeyGroup{&key, 1});
    }
  }
  return groups;
}

}  // namespace

// Gives one key per element found, repeats included, so the number of keys is the number of
// entries the record should have in the index. Insertion, removal and CheckIndex all take their
// keys from here and have to agree on them.
void XdbStorage::CollectRecordKeys(const XdbIndexDef& def, XmElem* record,
                                   std::vector<BmVariant>* keys) {
  keys->clear();
  for (const uint64_t* path : def.key_paths) {
    if (path == nullptr) continue;
    // A one-step path to a child that is not repeated: that child alone,
    // as the general walk below finds it, without its lists.
    if (path[0] != 0 && path[1] == 0 && record->Children.count != 0) {
      XmElem* child = record->FindChildByName(path[0]);
      // A missing child, or one that is repeated, falls through to the general walk.
      if (child != nullptr && !child->FormElem->IsMultiple()) {
        BmVariant value;
        if (child->GetValue(&value) != 0 || value.kind == kKindUndefined) value.SetNull();
        keys->push_back(std::move(value));
        continue;
      }
    }
    TArray<XmElem*> elements;
    // A failed walk is reported to the host and does not stop the collection; elements already in
    // the list still give keys.
    if (record->CollectPathElems(path, &elements) != 0) {
      WriteHostMessage("!!! record->ResolveMultiPathname failed.");
    }
    for (XmElem* element : elements) {
      BmVariant value;
      // Stored keys read back as null: an element without a value is null.
      if (element->GetValue(&value) != 0 || value.kind == kKindUndefined) value.SetNull();
      keys->push_back(std::move(value));
    }
    elements.Free();
  }
}

// The used size comes from block_table, so the test needs no load. A block may be filled to its
// last byte: with 4000 of 4096 bytes used, an entry of 96 fits and one of 97 does not.
bool XdbStorage::ChunkHasRoom(const XdbIndexChunk& chunk, uint64_t size) const {
  return block_table[chunk.block].used + size <= block_size;
}

// Finds the chunk where the key is or would belong, by the bounds alone. A key in a gap gets the
// chunk below the gap, a key below all chunks gets chunk 0, and status 4 means that the index has
// no chunks.
int XdbStorage::FindChunkForKey(const XdbIndexDef& def, const BmVariant& key, uint64_t* position) {
  uint64_t n = def.chunks.count;
  if (n == 0) return 4;
  if (Cmp(def, key, Low(def.chunks.data[n - 1])) >= 0) {
    *position = n - 1;
    return 0;
  }
  // With the ranges 1-5, 10-20 and 30-40 and the key 25, mid is 1: 25 is above 20, so lo becomes
  // 1. Then mid equals lo, 25 is below 30, and the answer is chunk 1.
  uint64_t lo = 0;
  uint64_t hi = n - 1;
  while (lo != hi) {
    uint64_t mid = (lo + hi) / 2;
    if (mid == lo) {
      *position = Cmp(def, key, Low(def.chunks.data[hi])) >= 0 ? hi : lo;
      return 0;
    }
    if (Cmp(def, key, Low(def.chunks.data[mid])) >= 0) {
      // The search stops at the first chunk seen to cover the key. Its neighbours on both sides
      // may hold equal keys, so callers that need all of them walk outwards from here.
      if (Cmp(def, key, High(def.chunks.data[mid])) <= 0) {
        *position = mid;
        return 0;
      }
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *position = lo;
  return 0;
}

// Needs at least one entry. The bounds are also stored in the chunk directory, so both the chunk
// and the directory become dirty.
void XdbStorage::RecomputeChunkRange(XdbIndexDef* def, XdbIndexChunk* chunk) {
  const std::vector<XdbIndexEntry>& entries = chunk->entries;
  const BmVariant* low = &entries.front().value;
  const BmVariant* high = low;
  for (const XdbIndexEntry& entry : entries) {
    if (Cmp(*def, entry.value, *low) < 0) low = &entry.value;
    if (Cmp(*def, entry.value, *high) > 0) high = &entry.value;
  }
  if (chunk->low.SetCount(1) == 0) chunk->low.values[0] = *low;
  if (chunk->high.SetCount(1) == 0) chunk->high.values[0] = *high;
  chunk->dirty = 1;
  def->directory_dirty = 1;
}

// The new chunk is empty and has no bounds yet: the caller must give it entries and a range before
// anything searches or trims this index.
int XdbStorage::NewIndexChunk(XdbIndexDef* def, uint64_t position, XdbIndexChunk** out) {
  // No trim here: it could write the new chunk before it has an entry.
  uint64_t block = 0;
  if (int status = AllocBlocks(1, &block)) return status;
  auto* chunk = new (std::nothrow) XdbIndexChunk();
  if (chunk == nullptr || def->chunks.InsertAt(position, chunk) != 0) {
    delete chunk;
    (void)FreeBlocks(block, 1);  // the allocation's own failure is the one to report
    return 5;
  }
  chunk->block = block;
  chunk->loaded = 1;
  chunk->dirty = 1;
  // clean_floor can stay as it is: the insertion moves later chunks up, not down, and the new
  // chunk is dirty.
  ++def->loaded_chunks;
  def->directory_dirty = 1;
  *out = chunk;
  return 0;
}

// A chunk's entries are in key order, so after an insertion its range is
// the first entry and the first of the entries equal to the last: what the
// full scan of RecomputeChunkRange finds, without comparing every entry.
void XdbStorage::SetSortedChunkRange(XdbIndexDef* def, XdbIndexChunk* chunk) {
  const std::vector<XdbIndexEntry>& entries = chunk->entries;
  // For 3, 8, 8, 8 top goes from 3 to 1, the first 8. Under ignore_case such equal keys can differ
  // in their letters, so which one is stored as the bound matters.
  uint64_t top = entries.size() - 1;
  while (top > 0 && Cmp(*def, entries[top - 1].value, entries.back().value) == 0) --top;
  if (chunk->low.SetCount(1) == 0) chunk->low.values[0] = entries.front().value;
  if (chunk->high.SetCount(1) == 0) chunk->high.values[0] = entries[top].value;
  chunk->dirty = 1;
  def->directory_dirty = 1;
}

int XdbStorage::InsertIntoChunk(XdbIndexDef* def, uint64_t position, const BmVariant& key,
                                const IndexEntry& ref, uint64_t entry_size) {
  // The load comes before the chunk's entries are touched; a chunk that is not loaded has an empty
  // entry list.
  if (int status = LoadIndexChunk(def, position)) return status;
  XdbIndexChunk* chunk = def->chunks[position];
  uint64_t at = 0;
  (void)FindEntryPosition(*def, *chunk, key, &at);  // the position is all that counts
  chunk->entries.insert(chunk->entries.begin() + static_cast<int64_t>(at), XdbIndexEntry{key, ref});
  SetSortedChunkRange(def, chunk);
  // Once the used size is known to match the entries, adding this entry's size keeps it exact.
  // Otherwise the whole chunk is counted once and later insertions take the short way.
  if (chunk->used_counted) {
    block_table[chunk->block].used += entry_size;
    return 0;
  }
  if (int status = UpdateChunkUsedSize(*def, *chunk)) return status;
  chunk->used_counted = 1;
  return 0;
}

// Entries from split onwards move to a new chunk at position + 1. The split must be above 0 and
// below the entry count, because both halves need an entry for their range.
int XdbStorage::SplitIndexChunk(XdbIndexDef* def, uint64_t position, uint64_t split) {
  // Room first, so that neither half is written away half made; the limit
  // may be passed by the new chunk until the insertion trims again.
  if (int status = TrimIndexChunkCache(def)) return status;
  // The trim above may have dropped this very chunk, so it is loaded after it. NewIndexChunk does
  // not trim, and the entries stay in memory until both halves are complete.
  if (int status = LoadIndexChunk(def, position)) return status;
  XdbIndexChunk* fresh = nullptr;
  if (int status = NewIndexChunk(def, position + 1, &fresh)) return status;
  XdbIndexChunk* chunk = def->chunks[position];
  std::vector<XdbIndexEntry>& entries = chunk->entries;
  fresh->entries.assign(std::make_move_iterator(entries.begin() + static_cast<int64_t>(split)),
                        std::make_move_iterator(entries.end()));
  entries.erase(entries.begin() + static_cast<int64_t>(split), entries.end());
  RecomputeChunkRange(def, chunk);
  // Both halves are counted again from their entries, since block_table still holds the size from
  // before the split.
  if (int status = UpdateChunkUsedSize(*def, *chunk)) return status;
  RecomputeChunkRange(def, fresh);
  return UpdateChunkUsedSize(*def, *fresh);
}

// Tries the cheapest place first: the chunk found for the key, then a neighbour, then a new chunk
// beside it, and last a split. Each choice keeps the chunks in key order and every chunk within
// its block.
int XdbStorage::InsertIndexEntry(XdbIndexDef* def, const BmVariant& key, const IndexEntry& ref) {
  BmCounterFile counter;
  if (int status = SerializeIndexEntry(&counter, *def, key, ref)) return status;
  uint64_t size = counter.size;
  // An entry that would not fit even in an empty chunk is refused before anything changes.
  if (size > block_size - kXdbChunkHeader) return 3;
  auto create = [&](uint64_t at) {
    XdbIndexChunk* chunk = nullptr;
    // The trim has to come before the new chunk exists; afterwards it could pick the chunk while
    // it is still empty.
    if (int status = TrimIndexChunkCache(def)) return status;
    if (int status = NewIndexChunk(def, at, &chunk)) return status;
    chunk->entries.push_back(XdbIndexEntry{key, ref});
    RecomputeChunkRange(def, chunk);
    return UpdateChunkUsedSize(*def, *chunk);
  };
  uint64_t p = 0;
  if (FindChunkForKey(*def, key, &p) != 0) return create(0);
  XdbIndexChunk** chunks = def->chunks.data;
  if (ChunkHasRoom(*chunks[p], size)) return InsertIntoChunk(def, p, key, ref, size);
  // A neighbour with room, where the order stays intact.
  if (Cmp(*def, key, Low(chunks[p])) <= 0) {
    for (uint64_t j = p; j-- > 0;) {
      if (ChunkHasRoom(*chunks[j], size)) return InsertIntoChunk(def, j, key, ref, size);
      if (!Eq(*def, key, Low(chunks[j]))) break;
    }
  }
  // Going up mirrors this. With a full chunk 1-5, a next chunk 10-20 and the key 7, the key goes
  // to the front of the next chunk, whose range becomes 7-20.
  if (Cmp(*def, key, High(chunks[p])) >= 0) {
    for (uint64_t j = p + 1; j < def->chunks.count; ++j) {
      if (ChunkHasRoom(*chunks[j], size)) return InsertIntoChunk(def, j, key, ref, size);
      if (!Eq(*def, key, High(chunks[j]))) break;
    }
  }
  if (int status = LoadIndexChunk(def, p)) return status;
  uint64_t q = 0;
  (void)FindEntryPosition(*def, *def->chunks[p], key, &q);  // the position is all that counts
  uint64_t k = def->chunks[p]->entries.size();
  // At either end no split is needed: a new chunk before or after this one takes the entry alone.
  if (q == 0) return create(p);
  if (q == k) return create(p + 1);
  // With 10, 20, 30, 40 and the key 25, q is 2: chunk p keeps 10 and 20, chunk p + 1 gets 30 and
  // 40, and 25 fits at the end of one, the front of the other or between them.
  if (int status = SplitIndexChunk(def, p, q)) return status;
  int status = 0;
  // The chunks are read through def again, since the split inserted into the array and may have
  // moved its storage.
  if (ChunkHasRoom(*def->chunks[p], size)) {
    status = InsertIntoChunk(def, p, key, ref, size);
  } else if (ChunkHasRoom(*def->chunks[p + 1], size)) {
    status = InsertIntoChunk(def, p + 1, key, ref, size);
  } else {
    status = create(p + 1);
  }
  if (status != 0) return status;
  return TrimIndexChunkCache(def);
}

// Removes every entry of this reference with this key, not just one. Status 4 means that none
// matched; deleted tells the caller that the chunk itself is gone and later chunks have moved
// down.
int XdbStorage::RemoveEntryFromChunk(XdbIndexDef* def, const BmVariant& key,
                                     const IndexEntry& ref, uint64_t position, bool* deleted) {
  *deleted = false;
  if (int status = LoadIndexChunk(def, position)) return status;
  XdbIndexChunk* chunk = def->chunks[position];
  std::vector<XdbIndexEntry>& entries = chunk->entries;
  bool found = false;
  for (uint64_t i = 0; i < entries.size();) {
    const XdbIndexEntry& entry = entries[i];
    // Id and block must both match, so the caller has to pass the reference as it was when the
    // entry was inserted.
    if (entry.ref.id != ref.id || entry.ref.block != ref.block || !Eq(*def, entry.value, key)) {
      ++i;
      continue;
    }
    found = true;
    if (entries.size() > 1) {
      entries.erase(entries.begin() + static_cast<int64_t>(i));
      continue;
    }
    // The last entry goes together with its chunk, because a chunk may not be empty: its block is
    // freed and its record leaves the array.
    if (int status = FreeBlocks(chunk->block, 1)) return status;
    def->chunks.Erase(position);
    // The chunks above have moved down one place, so a loaded, clean one may now stand at this
    // position.
    def->clean_floor = std::min(def->clean_floor, position);
    delete chunk;
    --def->loaded_chunks;
    def->directory_dirty = 1;
    *deleted = true;
    return 0;
  }
  if (!found) return 4;
  RecomputeChunkRange(def, chunk);
  return UpdateChunkUsedSize(*def, *chunk);
}

int XdbStorage::RemoveIndexEntry(XdbIndexDef* def, const BmVariant& key, const IndexEntry& ref,
                                 uint64_t start) {
  // Every chunk whose range holds the key may hold entries of this
  // reference: a run of equal keys can span chunks.
  bool deleted = false;
  // The higher chunks go first, so that deleting one leaves start valid. After a deletion the next
  // chunk stands at j, and j stays.
  for (uint64_t j = start + 1; j < def->chunks.count && RangeHolds(*def, def->chunks[j], key);) {
    int status = RemoveEntryFromChunk(def, key, ref, j, &deleted);
    if (status != 0 && status != 4) return status;
    if (!deleted) ++j;
  }
  if (start < def->chunks.count && RangeHolds(*def, def->chunks[start], key)) {
    int status = RemoveEntryFromChunk(def, key, ref, start, &deleted);
    if (status != 0 && status != 4) return status;
  }
  // Going down needs no such care, as a deletion at j does not move the chunks below it.
  for (uint64_t j = std::min(start, def->chunks.count); j-- > 0;) {
    if (!RangeHolds(*def, def->chunks[j], key)) break;
    int status = RemoveEntryFromChunk(def, key, ref, j, &deleted);
    if (status != 0 && status != 4) return status;
  }
  return 0;
}

int XdbStorage::AddRecordToIndex(XdbIndexDef* index, XmElem* record, const IndexEntry& ref) {
  std::vector<BmVariant> keys;
  CollectRecordKeys(*index, record, &keys);
  for (const BmVariant& key : keys) {
    if (int status = InsertIndexEntry(index, key, ref)) return status;
  }
  return 0;
}

int XdbStorage::RemoveRecordFromIndex(XdbIndexDef* index, XmElem* record, const IndexEntry& ref) {
  std::vector<BmVariant> keys;
  CollectRecordKeys(*index, record, &keys);
  // Each distinct key is removed once, because one removal already takes all its repeats for this
  // reference.
  for (const KeyGroup& group : GroupKeys(*index, &keys)) {
    uint64_t p = 0;
    if (int status = FindChunkForKey(*index, *group.key, &p)) return status;
    if (int status = RemoveIndexEntry(index, *group.key, ref, p)) return status;
  }
  return 0;
}

// With the old keys a, b, b and the new keys a, b, the entry for a is left alone. The count of b
// fell from 2 to 1, so both its entries are removed and one is inserted.
int XdbStorage::UpdateRecordInIndex(XdbIndexDef* index, XmElem* old_record, XmElem* record,
                                    const IndexEntry& ref) {
  std::vector<BmVariant> old_keys;
  std::vector<BmVariant> new_keys;
  CollectRecordKeys(*index, old_record, &old_keys);
  CollectRecordKeys(*index, record, &new_keys);
  std::vector<KeyGroup> old_groups = GroupKeys(*index, &old_keys);
  std::vector<KeyGroup> new_groups = GroupKeys(*index, &new_keys);
  // A key whose count of occurrences is unchanged keeps its entries; any
  // other is removed and inserted as often as the new record holds it.
  std::vector<bool> kept(new_groups.size(), false);
  for (const KeyGroup& old : old_groups) {
    bool same = false;
    for (size_t i = 0; i < new_groups.size() && !same; ++i) {
      if (Eq(*index, *old.key, *new_groups[i].key) && old.count == new_groups[i].count) {
        same = kept[i] = true;
      }
    }
    if (same) continue;
    uint64_t p = 0;
    if (int status = FindChunkForKey(*index, *old.key, &p)) return status;
    if (int status = RemoveIndexEntry(index, *old.key, ref, p)) return status;
  }
  // Insertions wait until all removals are done; a removal takes every entry of its key and
  // reference and would take new ones too.
  for (size_t i = 0; i < new_groups.size(); ++i) {
    if (kept[i]) continue;
    for (uint64_t n = 0; n < new_groups[i].count; ++n) {
      if (int status = InsertIndexEntry(index, new_groups[i].key[n], ref)) return status;
    }
  }
  return 0;
}

// Returns one matching reference from a single chunk, which suits an index with unique keys such
// as the id index.
int XdbStorage::FindIndexEntry(XdbIndexDef* def, const BmVariant& key, IndexEntry* out) {
  uint64_t p = 0;
  if (int status = FindChunkForKey(*def, key, &p)) return status;
  if (int status = LoadIndexChunk(def, p)) return status;
  const XdbIndexChunk& chunk = *def->chunks[p];
  uint64_t at = 0;
  // The position may be that of the first greater entry, so equality is tested again.
  if (!FindEntryPosition(*def, chunk, key, &at) || Cmp(*def, chunk.entries[at].value, key) != 0) {
    return 4;
  }
  *out = chunk.entries[at].ref;
  return 0;
}

namespace {

// Appends the references of the chunk's entries that pass.
template <typename Pass>
int AppendPassing(const XdbIndexChunk& chunk, IndexEntryArray* out, Pass pass) {
  for (const XdbIndexEntry& entry : chunk.entries) {
    if (!pass(entry.value)) continue;
    if (int status = out->Append(entry.ref)) return status;
  }
  return 0;
}

// Whether the bounds and every entry are strings, or all integers: kinds
// whose order is total, unlike mixed kinds compared with one another.
bool OneKind(const XdbIndexChunk& chunk, const BmVariant& low, const BmVariant& high) {
  const auto kind = low.kind;
  if (high.kind != kind || (kind != kKindString && kind != kKindInteger)) return false;
  for (const XdbIndexEntry& entry : chunk.entries) {
    if (entry.value.kind != kind) return false;
  }
  return true;
}

}  // namespace

// References come from the found chunk first, then from lower and then from higher chunks. An
// index without chunks gives status 4, a key without entries an empty list and 0.
int XdbStorage::LookupIndexKey(XdbIndexDef* def, const BmVariant& key, IndexEntryArray* out,
                               uint64_t* chunk) {
  out->Free();
  uint64_t p = 0;
  if (int status = FindChunkForKey(*def, key, &p)) return status;
  auto equal = [&](const BmVariant& value) { return Eq(*def, value, key); };
  auto collect = [&](uint64_t j) {
    // Loading a chunk may drop the entries of another, so each one is read straight after its own
    // load.
    if (int status = LoadIndexChunk(def, j)) return status;
    return AppendPassing(*def->chunks[j], out, equal);
  };
  if (RangeHolds(*def, def->chunks[p], key)) {
    if (int status = collect(p)) return status;
  }
  for (uint64_t j = p; j-- > 0 && RangeHolds(*def, def->chunks[j], key);) {
    if (int status = collect(j)) return status;
  }
  for (uint64_t j = p + 1; j < def->chunks.count && RangeHolds(*def, def->chunks[j], key); ++j) {
    if (int status = collect(j)) return status;
  }
  if (chunk != nullptr) *chunk = p;
  return 0;
}

int XdbStorage::CollectLess(XdbIndexDef* def, const BmVariant& key, bool inclusive,
                            IndexEntryArray* out) {
  out->Free();
  auto below = [&](const BmVariant& value) {
    int32_t c = Cmp(*def, value, key);
    return c < 0 || (inclusive && c == 0);
  };
  for (uint64_t i = 0; i < def->chunks.count; ++i) {
    // Low keys ascend, so no later chunk can hold a key that passes.
    if (Cmp(*def, Low(def->chunks[i]), key) > 0) break;
    if (int status = LoadIndexChunk(def, i)) return status;
    if (int status = AppendPassing(*def->chunks[i], out, below)) return status;
  }
  return 0;
}

int XdbStorage::CollectGreater(XdbIndexDef* def, const BmVariant& key, bool inclusive,
                               IndexEntryArray* out) {
  out->Free();
  auto above = [&](const BmVariant& value) {
    int32_t c = Cmp(*def, value, key);
    return c > 0 || (inclusive && c == 0);
  };
  // Chunks are taken from the last down, but entries within each ascend: chunks 6, 7 and 8, 9 give
  // 8, 9, 6, 7. Callers can't rely on key order.
  for (uint64_t i = def->chunks.count; i-- > 0;) {
    if (Cmp(*def, High(def->chunks[i]), key) < 0) break;
    if (int status = LoadIndexChunk(def, i)) return status;
    if (int status = AppendPassing(*def->chunks[i], out, above)) return status;
  }
  return 0;
}

int XdbStorage::CollectRange(XdbIndexDef* def, const BmVariant& low, const BmVariant& high,
                             bool low_inclusive, bool high_inclusive, IndexEntryArray* out) {
  out->Free();
  uint64_t p = 0;
  // The start is the chunk for the low bound. With the ranges 1-5, 10-20 and 30-40 and the bounds
  // 7 and 15, it is chunk 0, which does not qualify; the upward walk then takes chunk 1 and stops
  // at chunk 2.
  if (int status = FindChunkForKey(*def, low, &p)) return status;
  auto qualifies = [&](uint64_t j) {
    return Cmp(*def, low, High(def->chunks[j])) <= 0 && Cmp(*def, high, Low(def->chunks[j])) >= 0;
  };
  auto between = [&](const BmVariant& value) {
    int32_t a = Cmp(*def, value, low);
    int32_t b = Cmp(*def, value, high);
    return (a > 0 || (low_inclusive && a == 0)) && (b < 0 || (high_inclusive && b == 0));
  };
  auto collect = [&](uint64_t j) {
    if (int status = LoadIndexChunk(def, j)) return status;
    const XdbIndexChunk& chunk = *def->chunks[j];
    if (!OneKind(chunk, low, high)) return AppendPassing(chunk, out, between);
    // Keys of one kind are in a total order: the passing entries are the
    // run from the first one not below low.
    auto below = [&](const XdbIndexEntry& entry) {
      int32_t a = Cmp(*def, entry.value, low);
      return a < 0 || (!low_inclusive && a == 0);
    };
    // For 5, 7, 7, 9 and a low bound of 7, the run begins at the first 7 when the bound is
    // inclusive and at 9 when it is not.
    auto at = std::partition_point(chunk.entries.begin(), chunk.entries.end(), below);
    for (; at != chunk.entries.end(); ++at) {
      int32_t b = Cmp(*def, at->value, high);
      if (!(b < 0 || (high_inclusive && b == 0))) break;
      if (int status = out->Append(at->ref)) return status;
    }
    return 0;
  };
  if (qualifies(p)) {
    if (int status = collect(p)) return status;
  }
  // Lower chunks can qualify too, when a run of keys equal to low began before chunk p.
  for (uint64_t j = p; j-- > 0 && qualifies(j);) {
    if (int status = collect(j)) return status;
  }
  for (uint64_t j = p + 1; j < def->chunks.count && qualifies(j); ++j) {
    if (int status = collect(j)) return status;
  }
  return 0;
}

// A block of 0 marks a reference that holds just the record id; the block is filled in from the id
// index.
int XdbStorage::ResolveBlockIds(IndexEntryArray* refs) {
  for (uint64_t i = 0; i < refs->count;) {
    IndexEntry& ref = (*refs)[i];
    if (ref.block != 0) {
      ++i;
      continue;
    }
    std::lock_guard<std::recursive_mutex> hold(catalog_lock_);
    BmVariant key;
    key.SetInteger(static_cast<int64_t>(ref.id));
    IndexEntry found;
    int status = id_index != nullptr ? FindIndexEntry(id_index, key, &found) : 4;
    if (status != 0) {
      // An id that is not found is dropped from the list. The next reference moves into its place,
      // so i stays.
      refs->Erase(i);
      continue;
    }
    if (found.id != ref.id) return 3;
    ref.block = found.block;
    ++i;
  }
  return 0;
}
