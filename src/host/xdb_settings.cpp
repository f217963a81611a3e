#include "host/xdb_settings.h"

#include "base/bm_str.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "util/global_settings.h"

uint64_t XdbMaxCachedDataBlocks = 512;
uint64_t XdbMaxCachedIndexBlocks = 3072;
bool ApplicationModuleMode = false;

namespace {

void ReadLimit(const char* key, uint64_t* limit) {
  if (const char* text = GlobalSettings.GetValue(key)) {
    uint64_t value = 0;
    if (ParseUInt64(BmStr::FromText(text), &value) == 0) *limit = value;
  }
  BmStr line = StrConcat(BmStr::FromText(key), BmStr::FromText(": "));
  WriteLogLine("", StrConcat(line, UIntToStr(*limit)).Text(), 255);
}

}  // namespace

void ReadXdbCacheSettings() {
  ReadLimit("XDB-MAX-CACHED-DATA-BLOCKS", &XdbMaxCachedDataBlocks);
  ReadLimit("XDB-MAX-CACHED-INDEX-BLOCKS", &XdbMaxCachedIndexBlocks);
  ApplicationModuleMode = GlobalSettings.GetValue("APPLICATION-MODULE") != nullptr;
}
