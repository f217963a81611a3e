#include "host/xdb_settings.h"

#include <cstring>

#include "base/bm_str.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "util/global_settings.h"

uint64_t XdbMaxCachedDataBlocks = 512;
uint64_t XdbMaxCachedIndexBlocks = 3072;
bool ApplicationModuleMode = false;

namespace {

// A present key replaces the limit when its value is all digits; the
// limit in force is then logged.
void ReadLimit(const char* key, uint64_t* limit) {
  const char* text = GlobalSettings.GetValue(key);
  if (text == nullptr) return;
  uint64_t value = 0;
  if (ParseUInt64(BmStr::FromText(text), &value) == 0) *limit = value;
  BmStr line = StrConcat(BmStr::FromText(key), BmStr::FromText(": "));
  WriteLogLine("", StrConcat(line, UIntToStr(*limit)).Text(), 255);
}

}  // namespace

void ReadXdbCacheSettings() {
  // Block-file storage by default keeps fewer data blocks per catalog, as
  // an application then has many more catalogs.
  const char* storage_type = GlobalSettings.GetValue("DEFAULT-STORAGE-TYPE");
  if (storage_type != nullptr && std::strcmp(storage_type, "xdb") == 0)
    XdbMaxCachedDataBlocks = 128;
  ReadLimit("XDB-MAX-CACHED-DATA-BLOCKS", &XdbMaxCachedDataBlocks);
  ReadLimit("XDB-MAX-CACHED-INDEX-BLOCKS", &XdbMaxCachedIndexBlocks);
  ApplicationModuleMode = GlobalSettings.GetValue("APPLICATION-MODULE") != nullptr;
}
