// The catalog's own name table and its copy, stored as two chains.
#include <cstring>

#include "base/bm_block.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"
#include "xdb_stream.h"

int XdbStorage::WriteNameTable(uint64_t old_id, const NameAtomTable& table, uint64_t* new_id) {
  uint64_t entries = table.Count();
  if (entries > kXdbMaxNameEntries) return 3;
  BmBlock stream;
  XdbStreamWriter out(&stream);
  out.Put16(entries - 1);
  for (uint64_t atom = 1; atom < entries; ++atom) {
    BmStr name = table.GetName(atom);
    // The stored name ends at its zero byte: one inside would shift every
    // later entry.
    if (name.length != 0 && memchr(name.data, 0, name.length) != nullptr) return 3;
    out.Put16(atom);
    out.Put(name.data == nullptr ? "" : name.data, name.length);
    out.Put("", 1);
  }
  if (int status = out.status()) return status;
  uint64_t id = old_id;
  if (int status = WriteMetadataChain(&id, stream)) return status;
  *new_id = id;
  return 0;
}

int XdbStorage::ReadNameTable(uint64_t chain_id, NameAtomTable* table) {
  BmBlock stream;
  if (int status = ReadChain(chain_id, &stream)) return status;
  XdbStreamReader in(stream);
  uint64_t k = 0;
  if (!in.Read16(&k)) return 13;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t number = 0;
    const char* name = nullptr;
    uint64_t length = 0;
    if (!in.Read16(&number)) return 13;
    if (number != table->Count()) return 3;
    if (!in.ReadZText(&name, &length)) return 13;
    uint64_t atom = table->InternBytes(name, length);
    if (atom == 0 && length != 0) return 5;
    // A name stored twice (or an empty one) would get an earlier number.
    if (atom != number) return 3;
  }
  return 0;
}
