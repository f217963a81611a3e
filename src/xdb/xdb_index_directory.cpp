// The index directory, chunk directories and chunk blocks of a catalog, the
// chunk limit and the index check (layout in xdb_index_def.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/owned_str_array.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/xdb_settings.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_value.h"
#include "xdb_stream.h"

namespace {

// The most dirty chunks one trim writes out, so that a single journal flush serves the whole
// batch.
constexpr uint64_t kTrimIndexBatch = 33;

// Both paths must end in 0. The terminator is compared as well, so a path that merely begins
// another one differs from it.
bool SamePath(const uint64_t* a, const uint64_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Reads key->count values.
int ReadKey(XdbByteReader* in, uint64_t count, XdbIndexKey* key) {
  if (int status = key->SetCount(count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    if (int status = ReadXdbValue(in, &key->values[i], nullptr, nullptr)) return status;
  }
  return 0;
}

int WriteKey(TFile* out, const XdbIndexKey& key) {
  for (uint64_t i = 0; i < key.count; ++i) {
    if (int status = WriteXdbValue(out, key.values[i], false, false)) return status;
  }
  return 0;
}

void LogRangeFault(const char* text, const BmUrl& url, const XdbIndexDef& def) {
  BmStr path = def.KeyPathText();
  if (path.length == 0) return;  // an index the form no longer has
  BmStr line = StrConcat(StrConcatText(text, url.path), BmStr::FromText(" "));
  WriteLogLine("", StrConcat(line, path).Text(), 255);
}

// Swapping with an empty vector gives the memory back, which clear() need not do. The bounds stay,
// so searches still work on the chunk; unsaved changes would be lost, so it must be clean or just
// written.
void DropEntries(XdbIndexDef* def, XdbIndexChunk* chunk) {
  std::vector<XdbIndexEntry>().swap(chunk->entries);
  chunk->loaded = 0;
  chunk->used_counted = 0;
  --def->loaded_chunks;
}

}  // namespace

void XdbStorage::FreeIndexList() {
  for (XdbIndexDef* def : indexes) delete def;
  indexes.Free();
  // Both pointers refer to members of the list and must not outlive them.
  id_index = nullptr;
  parent_index = nullptr;
}

// Makes an empty index for each path the form names, marked for rebuilding by default.
// ReadIndexDirectory then matches the stored indexes to this list, so it has to run after this.
int XdbStorage::BuildIndexList() {
  FreeIndexList();
  XmFormElem* top = recordElem;
  if (top == nullptr) return 0;
  OwnedStrArray paths;
  if (int status = CollectFormElemPaths(top, BmStr::FromText(""), &paths)) return status;
  static const uint64_t id_atom = MemberNameTable().InternText("id");
  for (uint64_t i = 0; i < paths.count; ++i) {
    const char* text = paths.At(i).Text();
    uint64_t* atoms = SplitAtomPath(text);
    if (atoms == nullptr) return 5;
    auto* def = new (std::nothrow) XdbIndexDef();
    if (def == nullptr || def->key_paths.Append(atoms) != 0) {
      // The index did not take the path over, so it is freed here. After a successful append the
      // index owns it, and the later failure branch deletes the index alone.
      BmFreeBuffer(atoms);
      delete def;
      return 5;
    }
    XmFormElem* field = FindFormElemByPath(top, text);
    def->ignore_case = field != nullptr && field->ignoreCase;
    if (int status = indexes.Append(def)) {
      delete def;
      return status;
    }
    // The id and parent indexes have one-step paths; a longer path that begins with the same atom
    // is not taken for them.
    if (atoms[1] != 0) continue;
    if (atoms[0] == id_atom) id_index = def;
    if (form->hier && atoms[0] == form->parentIdElem) parent_index = def;
  }
  return 0;
}

XdbIndexDef* XdbStorage::FindSingleFieldIndex(uint64_t atom) {
  for (XdbIndexDef* def : indexes) {
    // The second atom is read after the first is known to be nonzero, so the read does not pass
    // the terminator.
    if (def->key_paths.count == 1 && def->key_paths[0][0] == atom && atom != 0 &&
        def->key_paths[0][1] == 0) {
      return def;
    }
  }
  return nullptr;
}

// Fills the chunk list with blocks, used sizes and bounds, but no entries; those come with
// LoadIndexChunk. Malformed content gives status 13.
int XdbStorage::ReadChunkDirectory(XdbIndexDef* def) {
  BmBlock stream;
  if (int status = ReadChain(def->directory_id, &stream)) return status;
  XdbByteReader in(stream.data, stream.size);
  uint64_t zero = 1;
  uint64_t m = 0;
  if (int status = in.ReadNumber(4, &def->reserved1)) return status;
  if (int status = in.ReadNumber(4, &def->reserved2)) return status;
  if (int status = in.ReadNumber(1, &zero)) return status;
  if (zero != 0) return 13;
  if (int status = in.ReadNumber(4, &m)) return status;
  def->FreeChunks();
  for (uint64_t i = 0; i < m; ++i) {
    auto* chunk = new (std::nothrow) XdbIndexChunk();
    if (chunk == nullptr) return 5;
    // The chunk joins the list before its fields are read, so the index owns it on every later
    // return.
    if (int status = def->chunks.Append(chunk)) {
      delete chunk;
      return status;
    }
    uint64_t used = 0;
    if (int status = in.ReadNumber(4, &chunk->block)) return status;
    // The block number is checked before it is used as an index into block_table.
    if (chunk->block == 0 || chunk->block >= block_table.count) return 13;
    if (int status = in.ReadNumber(2, &used)) return status;
    if (used < 3 || used > block_size) return 13;
    // With this size known, an insertion can tell whether a chunk has room without reading its
    // block.
    block_table[chunk->block].used = used;
    if (int status = ReadKey(&in, def->key_field_count, &chunk->low)) return status;
    if (int status = ReadKey(&in, def->key_field_count, &chunk->high)) return status;
    if (XdbIndexKey::Compare(chunk->low, chunk->high, *def) > 0) {
      LogRangeFault("Invalid index chunk ranges. ", catalog_url, *def);
      return 13;
    }
    // Equal bounds are allowed, since a run of equal keys can span chunks: after a high key of 5,
    // a low key of 5 passes and 4 does not.
    if (i > 0 && XdbIndexKey::Compare(chunk->low, def->chunks[i - 1]->high, *def) < 0) {
      LogRangeFault("Invalid index chunk adjacent ranges. ", catalog_url, *def);
      return 13;
    }
  }
  def->directory_dirty = 0;
  return 0;
}

namespace {

// The text up to the next zero byte, which is consumed.
int ReadZText(XdbByteReader* in, std::string* text) {
  // A stream that ends before the zero byte returns the reader's error status.
  text->clear();
  for (;;) {
    uint8_t byte = 0;
    if (int status = in->ReadByte(&byte)) return status;
    if (byte == 0) return 0;
    text->push_back(static_cast<char>(byte));
  }
}

}  // namespace

// Matches each stored index to one the form asks for, by its path. A match with the same flags
// gets its chunk directory, one with other flags is left for a rebuild, and an index without a
// match has its blocks freed.
int XdbStorage::ReadIndexDirectory() {
  BmBlock stream;
  if (int status = ReadChain(index_directory_id, &stream)) return status;
  index_directory_dirty = 0;
  XdbByteReader in(stream.data, stream.size);
  uint64_t n = 0;
  if (in.ReadNumber(4, &n) != 0) return 13;
  std::string text;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t ignore_case = 0;
    uint64_t reserved = 0;
    uint64_t zero = 0;
    uint64_t id = 0;
    if (ReadZText(&in, &text) != 0 || in.ReadNumber(1, &ignore_case) != 0 ||
        in.ReadNumber(1, &reserved) != 0 || in.ReadNumber(1, &zero) != 0 ||
        in.ReadNumber(8, &id) != 0) {
      return 13;
    }
    if (zero != 0) return 13;
    uint64_t* atoms = SplitAtomPath(text.c_str());
    if (atoms == nullptr) return 5;
    XdbIndexDef* def = nullptr;
    for (XdbIndexDef* each : indexes) {
      if (each->key_paths.count == 1 && SamePath(each->key_paths[0], atoms)) {
        def = each;
        break;
      }
    }
    BmFreeBuffer(atoms);
    if (def != nullptr) {
      def->directory_id = id;
      def->loaded_chunks = 0;
      // The stored chunks were sorted under the stored case rule, so they can't be searched under
      // another one.
      if ((ignore_case != 0) == def->ignore_case && (reserved != 0) == (def->reserved_flag != 0)) {
        if (int status = ReadChunkDirectory(def)) return status;
        def->needs_rebuild = 0;
      } else {
        def->needs_rebuild = 1;
      }
      continue;
    }
    // The form no longer indexes that element: its blocks go.
    XdbIndexDef gone;
    // The null path stands for an index without a name, so KeyPathText gives an empty text and
    // range faults in it are not logged.
    if (int status = gone.key_paths.Append(nullptr)) return status;
    gone.directory_id = id;
    if (int status = ReadChunkDirectory(&gone)) return status;
    for (XdbIndexChunk* chunk : gone.chunks) {
      // The chunk blocks go first, then the chain that lists them. The chain's length has to be
      // read before its blocks are freed, as it tells how many there are.
      if (int status = FreeBlocks(chunk->block, 1)) return status;
    }
    uint64_t length = 0;
    if (int status = ReadChainLength(id, &length)) return status;
    if (int status = FreeBlocks(XdbChainFirstBlock(id), XdbChainBlockCount(length, block_size))) {
      return status;
    }
    // The stored directory still names the freed index until it is written again.
    index_directory_dirty = 1;
  }
  return 0;
}

int XdbStorage::WriteChunkDirectory(XdbIndexDef* def) {
  BmBlock stream;
  XdbStreamWriter out(&stream);
  out.Put32(def->reserved1 & 0xFFFFFFFFu);
  out.Put32(def->reserved2 & 0xFFFFFFFFu);
  uint8_t zero = 0;
  out.Put(&zero, 1);
  out.Put32(def->chunks.count);
  for (XdbIndexChunk* chunk : def->chunks) {
    out.Put32(chunk->block);
    out.Put16(block_table[chunk->block].used & 0xFFFF);
    if (int status = WriteKey(&stream, chunk->low)) return status;
    if (int status = WriteKey(&stream, chunk->high)) return status;
  }
  if (int status = out.status()) return status;
  bool moved = false;
  uint64_t new_id = 0;
  if (int status = WriteChain(def->directory_id, stream, &moved, &new_id)) return status;
  def->directory_id = new_id;
  // The index directory stores this chain's id, so it has to be rewritten when the chain moves.
  if (moved) index_directory_dirty = 1;
  def->directory_dirty = 0;
  return 0;
}

int XdbStorage::WriteIndexDirectory() {
  BmBlock stream;
  XdbStreamWriter out(&stream);
  out.Put32(indexes.count);
  for (XdbIndexDef* def : indexes) {
    BmStr path = def->KeyPathText();
    // The first byte serves twice, as the end of the path text and as the zero after the two
    // flags.
    uint8_t bytes[3] = {0, def->ignore_case ? uint8_t{1} : uint8_t{0}, def->reserved_flag};
    out.Put(path.Text(), path.length);
    out.Put(bytes, 1);
    out.Put(bytes + 1, 2);
    out.Put(bytes, 1);
    // The id is written as its high and then its low half, which ReadIndexDirectory reads back as
    // one number of 8 bytes.
    out.Put32(def->directory_id >> 32);
    out.Put32(def->directory_id & 0xFFFFFFFFu);
  }
  if (int status = out.status()) return status;
  if (int status = WriteMetadataChain(&index_directory_id, stream)) return status;
  index_directory_dirty = 0;
  return 0;
}

int XdbStorage::SerializeIndexEntry(BmBlock* out, const XdbIndexDef& def, const BmVariant& key,
                                    const IndexEntry& ref) {
  if (int status = WriteXdbValue(out, key, false, false)) return status;
  uint8_t bytes[12];
  uint64_t n = 0;
  // The id index is recognised by its address, so callers must pass the index object itself. Its
  // entries are 8 bytes shorter, because the key already is the record id.
  if (&def != id_index) {
    PutBE64(bytes, ref.id);
    n = 8;
  }
  PutBE32(bytes + n, ref.block & 0xFFFFFFFFu);
  uint64_t written = 0;
  return out->Write(bytes, n + 4, &written);
}

int XdbStorage::SerializeIndexChunk(BmBlock* out, const XdbIndexDef& def,
                                    const XdbIndexChunk& chunk) {
  uint8_t header[kXdbChunkHeader] = {kXdbBlockMarker, kXdbIndexChunk,
                                     static_cast<uint8_t>(&def == id_index ? 1 : 0),
                                     static_cast<uint8_t>(def.key_field_count)};
  PutBE16(header + 4, chunk.entries.size() & 0xFFFF);
  // The stream may already hold other bytes, so the chunk's size is measured from here.
  uint64_t start = out->size;
  uint64_t written = 0;
  if (int status = out->Write(header, kXdbChunkHeader, &written)) return status;
  for (const XdbIndexEntry& entry : chunk.entries) {
    if (int status = SerializeIndexEntry(out, def, entry.value, entry.ref)) return status;
  }
  if (out->size - start > block_size) {
    BmStr line = StrConcatText("CHUNK SIZE TOO LARGE: ", UIntToStr(out->size - start));
    line = StrConcat(StrConcat(line, BmStr::FromText("  ")), catalog_url.path);
    line = StrConcat(StrConcat(line, BmStr::FromText("  ")), def.KeyPathText());
    WriteHostMessage(line.Text());
  }
  return 0;
}

// Runs the same code that writes a chunk and keeps just the size, so the count can't drift from
// the stored form: three entries of 20 bytes give 6 + 60 = 66. The chunk must be loaded; without
// entries it would count as 6.
int XdbStorage::UpdateChunkUsedSize(const XdbIndexDef& def, const XdbIndexChunk& chunk) {
  BmCounterFile counter;
  if (int status = SerializeIndexChunk(&counter, def, chunk)) return status;
  block_table[chunk.block].used = counter.size;
  return 0;
}

int XdbStorage::LoadIndexChunk(XdbIndexDef* def, uint64_t position) {
  if (position >= def->chunks.count) return 3;
  XdbIndexChunk* chunk = def->chunks[position];
  if (chunk->loaded) return 0;
  // Room is made before the read. The trim drops entries but leaves the array and the chunk
  // records in place, so the pointer above stays valid.
  if (int status = TrimIndexChunkCache(def)) return status;
  BmBlock image;
  if (int status = image.SetSize(block_size)) return status;
  if (int status = ReadBlock(chunk->block, kXdbIndexChunk, image.data)) return status;
  ++index_chunk_reads;
  bool is_id = def == id_index;
  // The block has to be of the same form as this index, because the entry layout depends on both
  // bytes.
  if (image.data[2] != (is_id ? 1 : 0) || image.data[3] != (def->key_field_count & 0xFF)) return 3;
  uint64_t k = GetBE16(image.data + 4);
  if (k == 0) return 3;
  XdbByteReader in(image.data + kXdbChunkHeader, block_size - kXdbChunkHeader);
  // Entries are read into a local list and swapped in at the end, so a failed read leaves the
  // chunk unloaded and the count of loaded chunks unchanged.
  std::vector<XdbIndexEntry> entries(k);
  for (XdbIndexEntry& entry : entries) {
    if (int status = ReadXdbValue(&in, &entry.value, nullptr, nullptr)) return status;
    if (is_id) {
      if (entry.value.kind != kKindInteger) return 3;
      // The id index does not store the id a second time; it is taken from the key.
      entry.ref.id = static_cast<uint64_t>(entry.value.integer);
    } else if (int status = in.ReadNumber(8, &entry.ref.id)) {
      return status;
    }
    if (int status = in.ReadNumber(4, &entry.ref.block)) return status;
    if (entry.ref.block >= block_table.count) return 13;
  }
  chunk->entries.swap(entries);
  chunk->loaded = 1;
  chunk->dirty = 0;
  ++def->loaded_chunks;
  // The chunk is now loaded and clean, so the next trim must be able to find it.
  def->clean_floor = std::min(def->clean_floor, position);
  return 0;
}

// Overwrites the block at once. Callers first pass the block to PreserveBlock and flush the
// journal.
int XdbStorage::WriteIndexChunk(XdbIndexDef* def, uint64_t position) {
  XdbIndexChunk* chunk = position < def->chunks.count ? def->chunks[position] : nullptr;
  if (chunk == nullptr || !chunk->loaded) return 3;
  BmBlock image;
  if (int status = SerializeIndexChunk(&image, *def, *chunk)) return status;
  uint64_t size = image.size;
  if (int status = image.SetSize(std::max(size, block_size))) return status;
  // The rest of the block is zeroed, so it does not carry over bytes from the buffer.
  memset(image.data + size, 0, image.size - size);
  if (int status = WriteBlock(chunk->block, image.data)) return status;
  chunk->dirty = 0;
  def->clean_floor = std::min(def->clean_floor, position);
  return 0;
}

// Brings this index below its limit of loaded chunks, so that one more can be loaded. The limit
// holds for each index by itself. Any chunk of the index may lose its entries here, so references
// to them must not be kept across a call.
int XdbStorage::TrimIndexChunkCache(XdbIndexDef* def) {
  uint64_t limit = XdbMaxCachedIndexBlocks;
  if (def->loaded_chunks < limit) return 0;
  // Clean chunks go first, the lowest first.
  for (uint64_t i = std::min(def->clean_floor, def->chunks.count); i < def->chunks.count; ++i) {
    XdbIndexChunk* chunk = def->chunks[i];
    // Whatever stands at i is unloaded, dirty or about to be dropped, so the floor may pass it.
    // Repeated trims then need not scan the same chunks again.
    def->clean_floor = i + 1;
    if (!chunk->loaded || chunk->dirty) continue;
    DropEntries(def, chunk);
    if (def->loaded_chunks < limit) return 0;
  }
  // No clean chunk is left to drop at this point, so the lowest loaded ones, all dirty, have to be
  // written first.
  TArray<uint64_t> taken;
  for (uint64_t i = 0; i < def->chunks.count && taken.count < kTrimIndexBatch; ++i) {
    if (!def->chunks[i]->loaded) continue;
    if (int status = taken.Append(i)) return status;
  }
  for (uint64_t i : taken) {
    if (int status = PreserveBlock(def->chunks[i]->block)) return status;
  }
  // The journal is flushed after the last PreserveBlock and before the first write, so no block is
  // overwritten ahead of it.
  if (int status = FlushBlockJournal()) return status;
  for (uint64_t i : taken) {
    if (int status = WriteIndexChunk(def, i)) return status;
    DropEntries(def, def->chunks[i]);
  }
  return 0;
}

// Writes from the inside out: chunk blocks, then chunk directories, then the index directory.
// Entries stay loaded, and whatever is not dirty is skipped.
int XdbStorage::FlushIndexes() {
  for (XdbIndexDef* def : indexes) {
    for (XdbIndexChunk* chunk : def->chunks) {
      if (!chunk->loaded || !chunk->dirty) continue;
      if (int status = PreserveBlock(chunk->block)) return status;
    }
  }
  // One flush covers the dirty chunks of all indexes, which is why marking and writing are
  // separate passes.
  if (int status = FlushBlockJournal()) return status;
  for (XdbIndexDef* def : indexes) {
    for (uint64_t i = 0; i < def->chunks.count; ++i) {
      if (!def->chunks[i]->loaded || !def->chunks[i]->dirty) continue;
      if (int status = WriteIndexChunk(def, i)) return status;
    }
  }
  for (XdbIndexDef* def : indexes) {
    if (!def->directory_dirty) continue;
    if (int status = WriteChunkDirectory(def)) return status;
  }
  // This test has to come last, because writing a chunk directory may move its chain and make the
  // index directory dirty.
  return index_directory_dirty ? WriteIndexDirectory() : 0;
}

int XdbStorage::CheckNamedIndex(uint64_t index_atom) {
  // The lock is held for the whole check, so the index and the records are counted in the same
  // state.
  std::lock_guard<std::recursive_mutex> guard(CatalogLock());
  XdbIndexDef* def = index_atom == 0 ? nullptr : FindSingleFieldIndex(index_atom);
  if (def == nullptr) return RaiseError("Unknown index");
  return CheckIndex(def);
}

// Compares the number of entries with the number of keys the records give, not the entries
// themselves. A failed load returns its status, while a finding is raised as an error with the
// catalog path and the key path.
int XdbStorage::CheckIndex(XdbIndexDef* def) {
  BmStr detail;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < def->chunks.count && detail.length == 0; ++i) {
    XdbIndexChunk* chunk = def->chunks[i];
    if (XdbIndexKey::Compare(chunk->low, chunk->high, *def) > 0) {
      detail = StrConcatText("Invalid index chunk ranges: ", UIntToStr(i));
      break;
    }
    if (int status = LoadIndexChunk(def, i)) return status;
    // The entries are counted straight after the load, since loading the next chunk may drop them.
    sum += def->chunks[i]->entries.size();
  }
  if (detail.length == 0) {
    // A record holds one entry per key it gives: none, one, or one per
    // instance of a repeated element.
    uint64_t expected = 0;
    std::vector<BmVariant> keys;
    for (uint64_t i = 0; i < data_blocks.count; ++i) {
      XdbDataBlock* block = nullptr;
      if (int status = LoadDataBlock(data_blocks[i], &block)) return status;
      for (const XdbRow& row : block->rows) {
        CollectRecordKeys(*def, row.record, &keys);
        // Three records that give 1, 0 and 2 keys make 3 expected entries.
        expected += keys.size();
      }
    }
    if (sum != expected) {
      detail =
          StrConcat(StrConcatText("Entries num mismatch: ", UIntToStr(sum)), BmStr::FromText(" "));
      detail = StrConcat(detail, UIntToStr(expected));
    }
  }
  if (detail.length == 0) return 0;
  BmStr message = StrConcatText("Index check failed: ", catalog_url.path);
  message = StrConcat(StrConcat(message, BmStr::FromText(", ")), def->KeyPathText());
  message = StrConcat(StrConcat(message, BmStr::FromText(": ")), detail);
  return RaiseError(message);
}
