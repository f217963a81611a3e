// New document ids of a database, and the one-time move of the older
// decimal object folders.
//
// Counter file "ld_stat" in the database's storage folder: the last id
// handed out as "0x" + 16 upper-case hex digits, no line end, rewritten
// after every id. Ids come in blocks of 256: a block starts at a random
// unique id with its low 8 bits cleared and ends at the id whose low 8 bits
// are 255. A candidate whose old-style object file exists is skipped (a
// new block). One process-wide lock covers every counter file from read to
// write; nothing coordinates two processes sharing a folder.
//
// Databases served remotely ask the remote server ("Action:
// ObtainNewDocID"); databases with their own storage or a store hook get
// random unique ids and keep no counter file.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// On 0 *id is a new id of the database. A counter file that cannot be
// written fails the call with the write's status (the id is not handed
// out, so it cannot be handed out twice).
[[nodiscard]] int ObtainNewDocIdForDb(const BmStr& db_name, uint64_t* id);
// ObtainNewDocIdForDb for a name that comes from a client: only a data
// database of the application (refused as CheckDbAllowsStoring refuses a
// URL of any other), so that no name creates a counter file elsewhere.
[[nodiscard]] int ObtainNewDocIdForClient(const BmStr& db_name, uint64_t* id);
