// ZQGlobalMappingFileSystem: a table that redirects whole paths to other
// paths for reading and for file information.
//
// Sources are matched byte for byte (case counts) against the whole path.
// The hosted .NET integration fills the table and installs it at start-up,
// before requests run; it is then read without a lock. A chain of
// redirections is followed for at most kMaxMappingHops steps, so a table
// with a cycle fails the operation instead of hanging it.
#pragma once

#include <cstdint>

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
  ZQGlobalMappingsArray mappings;

  BmStr GetClassName() const override { return BmStr::FromText("ZQGlobalMappingFileSystem"); }

  // Adds a redirection in source order; an existing source gets the new
  // target. 5 when memory runs out.
  [[nodiscard]] int AddMapping(const BmStr& source, const BmStr& target);
  // The target of the mapping whose source is the whole path, or null.
  const BmStr* FindTarget(const BmStr& path) const;

 protected:
  ~ZQGlobalMappingFileSystem() override;
};

constexpr int kMaxMappingHops = 16;

// The process-wide table, or null. Installing takes a reference and
// releases the previous table's.
ZQGlobalMappingFileSystem* GetGlobalMappingFileSystem();
void SetGlobalMappingFileSystem(ZQGlobalMappingFileSystem* mapping);
