/*
 * Stores the registered URL schemes in a fixed array and finds them by a linear search on the
 * exact name. Registration fills the next slot and then raises the count, which bounds each
 * search. Entries do not move, so a pointer from FindUrlScheme stays usable until the table is
 * reset. There is no lock: registration has to be over before other threads search.
 */
#include "util/url_scheme_table.h"

#include <cstring>

namespace {

struct UrlSchemeTable {
  UrlSchemeEntry entries[kMaxUrlSchemes];
  uint64_t count = 0;
};

UrlSchemeTable& Table() {
  static UrlSchemeTable table;
  return table;
}

// The length is compared first, so "http" does not match "https".
bool SameName(const BmStr& a, const char* b, uint64_t b_length) {
  return a.length == b_length && memcmp(a.Text(), b, b_length) == 0;
}

}  // namespace

int RegisterUrlScheme(const char* name, UrlLoadFn load, UrlToFilePathFn to_file_path,
                      UrlFromFilePathFn from_file_path, UrlPutFn put, UrlEnumerateFn enumerate) {
  UrlSchemeTable& table = Table();
  if (table.count == kMaxUrlSchemes) return 3;
  if (load == nullptr) return 3;  // every scheme can at least load
  const uint64_t length = strlen(name);
  for (uint64_t i = 0; i < table.count; ++i) {
    if (SameName(table.entries[i].name, name, length)) return 3;
  }
  UrlSchemeEntry& entry = table.entries[table.count];
  // The count rises only at the end, so when this fails the slot stays invisible and the next
  // registration uses it again.
  if (int status = entry.name.AssignBytes(name, length)) return status;
  entry.load = load;
  entry.to_file_path = to_file_path;
  entry.from_file_path = from_file_path;
  entry.put = put;
  entry.enumerate = enumerate;
  ++table.count;
  return 0;
}

const UrlSchemeEntry* FindUrlScheme(const BmStr& name) {
  const UrlSchemeTable& table = Table();
  for (uint64_t i = 0; i < table.count; ++i) {
    if (SameName(table.entries[i].name, name.Text(), name.length)) return &table.entries[i];
  }
  return nullptr;
}

uint64_t UrlSchemeCount() { return Table().count; }

void ResetUrlSchemesForTest() {
  UrlSchemeTable& table = Table();
  for (uint64_t i = 0; i < table.count; ++i) table.entries[i] = UrlSchemeEntry();
  table.count = 0;
}

void FreeUrlArray(TArray<BmUrl*>* urls) {
  for (BmUrl* url : *urls) delete url;
  urls->Free();
}
