#include "util/zq_global_mapping_file_system.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<ZQGlobalMappingFileSystem*> g_mapping{nullptr};

}  // namespace

int ZQGlobalMappingsArray::CompareKeys(const BmStr& a, const BmStr& b) const {
  uint64_t n = a.length < b.length ? a.length : b.length;
  int c = n == 0 ? 0 : memcmp(a.data, b.data, n);  // memcmp compares unsigned bytes
  if (c == 0) c = a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void FreeStringPairList(TArray<ZQGlobalMapping*>* list, int64_t last) {
  for (int64_t i = 0; i <= last && static_cast<uint64_t>(i) < list->count; ++i) {
    delete (*list)[i];
    (*list)[i] = nullptr;
  }
}

ZQGlobalMappingFileSystem::~ZQGlobalMappingFileSystem() {
  FreeStringPairList(&mappings, static_cast<int64_t>(mappings.count) - 1);
  mappings.Free();
}

int ZQGlobalMappingFileSystem::AddMapping(const BmStr& source, const BmStr& target) {
  uint64_t position = 0;
  if (ZQGlobalMapping* found = mappings.Find(source, &position)) {
    found->target = target;
    return 0;
  }
  auto* mapping = new (std::nothrow) ZQGlobalMapping{source, target};
  if (mapping == nullptr) return 5;
  if (int status = mappings.InsertAt(position, mapping)) {
    delete mapping;
    return status;
  }
  return 0;
}

const BmStr* ZQGlobalMappingFileSystem::FindTarget(const BmStr& path) const {
  ZQGlobalMapping* found = mappings.Find(path);
  return found != nullptr ? &found->target : nullptr;
}

ZQGlobalMappingFileSystem* GetGlobalMappingFileSystem() {
  return g_mapping.load(std::memory_order_acquire);
}

void SetGlobalMappingFileSystem(ZQGlobalMappingFileSystem* mapping) {
  if (mapping != nullptr) mapping->AddRef();
  ZQGlobalMappingFileSystem* old = g_mapping.exchange(mapping, std::memory_order_acq_rel);
  if (old != nullptr) old->Release();
}
