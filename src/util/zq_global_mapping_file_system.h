// ZQGlobalMappingFileSystem: a table that redirects whole paths to other
// paths for reading and for file information.
//
// Sources are matched byte for byte (case counts) against the whole path.
// The table is created at start-up and grows while requests run: hosted
// code may add pairs from any thread while request threads look paths up.
// A shared lock guards look-ups and an exclusive one every change, and a
// look-up answers a copy of the target taken under the lock, so a caller
// never holds a pointer into a table that a later add may move. A chain
// of redirections is followed for at most kMaxMappingHops steps, so a
// table with a cycle fails the operation instead of hanging it.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_sorted_key_array.h"

struct ZQGlobalMapping {
  BmStr source;
  BmStr target;
};

// Ordered by source, bytes compared as unsigned.
class ZQGlobalMappingsArray : public TSortedKeyArray<ZQGlobalMapping*, BmStr> {
 public:
  void GetKey(BmStr* key, ZQGlobalMapping* entry) const override { *key = entry->source; }
  int CompareKeys(const BmStr& a, const BmStr& b) const override;
};

// Frees the mappings at indexes 0 to last (both texts, then the record).
void FreeStringPairList(TArray<ZQGlobalMapping*>* list, int64_t last);

class ZQGlobalMappingFileSystem : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("ZQGlobalMappingFileSystem"); }

  // Adds a redirection in source order; an existing source gets the new
  // target. 5 when memory runs out.
  [[nodiscard]] int AddMapping(const BmStr& source, const BmStr& target);
  // Adds every pair, keeping earlier pairs of the same source beside them
  // (a look-up then finds one of them); all or nothing: 5 when memory runs
  // out, with the table as it was.
  [[nodiscard]] int AppendMappings(const ZQGlobalMapping* pairs, uint64_t n);
  // *found tells whether a mapping's source is the whole path; target
  // then gets a copy of its target. 5 when the copy finds no memory.
  [[nodiscard]] int FindTarget(const BmStr& path, BmStr* target, bool* found) const;
  uint64_t Count() const;

 protected:
  ~ZQGlobalMappingFileSystem() override;

 private:
  mutable std::shared_mutex lock_;
  ZQGlobalMappingsArray mappings_;
};

constexpr int kMaxMappingHops = 16;

// The process-wide table, or null. Installing takes a reference and
// releases the previous table's; the program installs one table at
// start-up and keeps it, so readers hold no reference of their own.
ZQGlobalMappingFileSystem* GetGlobalMappingFileSystem();
void SetGlobalMappingFileSystem(ZQGlobalMappingFileSystem* mapping);
