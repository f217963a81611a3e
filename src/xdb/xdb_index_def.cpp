/*
 * Releases what an index owns, each chunk record and path buffer before the array that lists it,
 * and gives the first key path as dotted text.
 */
#include "xdb/xdb_index_def.h"

#include "base/bm_alloc.h"
#include "base/name_atom_table.h"

XdbIndexDef::~XdbIndexDef() {
  FreeChunks();
  for (uint64_t* path : key_paths) BmFreeBuffer(path);
  key_paths.Free();
}

BmStr XdbIndexDef::KeyPathText() const {
  if (key_paths.count == 0 || key_paths.data[0] == nullptr) return BmStr::FromText("");
  return AtomPathToStr(key_paths.data[0]);
}

void XdbIndexDef::FreeChunks() {
  for (XdbIndexChunk* chunk : chunks) delete chunk;
  chunks.Free();
  loaded_chunks = 0;
  clean_floor = 0;
}
