// Process-wide switches of the application layer, set from the settings at
// start-up (ReadAppGlobalSettings) before other threads run and read without
// a lock afterwards. Switches whose readers live in lower folders are kept
// there (forms/form_settings.h: ObjectModel, ShowDebugMsg,
// DefaultStorageType; elements/element_settings.h; net/bm_conn_wrapper.h;
// host/xdb_settings.h; base: code pages, time zone, real precision). The
// ones below have no reader below the application yet and move down when
// their subsystem is built.
#pragma once

#include <cstdint>

// "FT-V2" (default: the object model): full text through the hosted
// provider instead of the own indexes.
extern bool FtV2;
// "SQL-NOLOCK" (on): SQL catalogs read without locks.
extern bool SqlNoLock;
// "LDS-HTTPS": remote data URLs use https.
extern bool LdsHttps;
// On unless "APPLICATION-MODULE" is set or "LDS-PROTOCOL" is "2": the
// remote data client speaks the legacy text protocol.
extern bool LdsLegacyProtocol;
// "DISABLE-DATA-OBJECTS": the specification makes no full-text objects.
extern bool DisableDataObjects;
// "FT-WORD-FORMS" (on) and "QUERY-WHOLE-WORDS": hosted full-text queries.
extern bool FtWordForms;
extern bool QueryWholeWords;
// "LDS-FORCE-COMPRESS": remote data requests are always compressed.
extern bool LdsForceCompress;
// "SIMULATE-LDS-DELAY": milliseconds before each legacy remote request.
extern uint64_t SimulateLdsDelay;
