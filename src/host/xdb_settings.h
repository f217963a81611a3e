// The cache limits of block-file catalogs, read from the settings at
// start-up (ReadGlobalSettings) and read without a lock afterwards.
#pragma once

#include <cstdint>

// "XDB-MAX-CACHED-DATA-BLOCKS": cached data blocks per catalog (512).
extern uint64_t XdbMaxCachedDataBlocks;
// "XDB-MAX-CACHED-INDEX-BLOCKS": cached index chunks per catalog (3072).
extern uint64_t XdbMaxCachedIndexBlocks;

// "APPLICATION-MODULE" set: the application-module mode (hierarchical
// catalogs then leave the has-children bookkeeping to the module).
extern bool ApplicationModuleMode;

// Reads the three settings (only a value of decimal digits replaces a
// default; "DEFAULT-STORAGE-TYPE" "xdb" makes the data-block default 128) and
// logs each limit that a setting names, as it is in force, to the console
// log.
void ReadXdbCacheSettings();
