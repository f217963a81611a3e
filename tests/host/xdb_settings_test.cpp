// The cache limits of block-file catalogs.
#include "host/xdb_settings.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// A value counts only if the whole text is digits: "12x", "-5", "" and " 7" each leave the default
// in force. The log line is still written for a key that is present, and it shows the resulting
// limit, so "12x" logs 512. An absent key logs nothing.
TEST(XdbSettingsTest, DigitsReplaceTheDefaultsAndTheNumbersAreLogged) {
  struct Case {
    const char* data;   // null: absent
    const char* index;  // null: absent
    uint64_t data_limit;
    uint64_t index_limit;
  } cases[] = {
      {nullptr, nullptr, 512, 3072},
      {"100", "2", 100, 2},
      {"12x", "-5", 512, 3072},
      {"", " 7", 512, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_limit);
    GlobalSettings.Clear();
    // One key is given in capitals and the other in small letters, so lookup must ignore case,
    // while both log lines use capitals.
    if (c.data != nullptr) GlobalSettings.AppendPair("XDB-MAX-CACHED-DATA-BLOCKS", c.data);
    if (c.index != nullptr) GlobalSettings.AppendPair("xdb-max-cached-index-blocks", c.index);
    XdbMaxCachedDataBlocks = 512;
    XdbMaxCachedIndexBlocks = 3072;
    ScopedLogCapture log;
    ReadXdbCacheSettings();
    EXPECT_EQ(XdbMaxCachedDataBlocks, c.data_limit);
    EXPECT_EQ(XdbMaxCachedIndexBlocks, c.index_limit);
    std::vector<std::string> lines;
    if (c.data != nullptr) {
      lines.push_back("XDB-MAX-CACHED-DATA-BLOCKS: " + std::to_string(c.data_limit));
    }
    if (c.index != nullptr) {
      lines.push_back("XDB-MAX-CACHED-INDEX-BLOCKS: " + std::to_string(c.index_limit));
    }
    EXPECT_EQ(log.TextsOf(""), lines);
  }
  GlobalSettings.Clear();
  XdbMaxCachedDataBlocks = 512;
  XdbMaxCachedIndexBlocks = 3072;
}

// The type is compared exactly: "xdb" lowers the data limit to 128, "XDB" leaves 512, and an
// explicit 300 wins over both.
TEST(XdbSettingsTest, BlockFileStorageByDefaultCachesFewerDataBlocks) {
  struct Case {
    const char* type;
    const char* data;
    uint64_t data_limit;
  } cases[] = {
      {"xdb", nullptr, 128},
      {"XDB", nullptr, 512},
      {"xdb", "300", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    GlobalSettings.Clear();
    GlobalSettings.AppendPair("DEFAULT-STORAGE-TYPE", c.type);
    if (c.data != nullptr) GlobalSettings.AppendPair("XDB-MAX-CACHED-DATA-BLOCKS", c.data);
    // The limits are globals that outlive a case; without this reset the second case would start
    // from the first one's 128.
    XdbMaxCachedDataBlocks = 512;
    ReadXdbCacheSettings();
    EXPECT_EQ(XdbMaxCachedDataBlocks, c.data_limit);
  }
  GlobalSettings.Clear();
  XdbMaxCachedDataBlocks = 512;
  XdbMaxCachedIndexBlocks = 3072;
}

}  // namespace
