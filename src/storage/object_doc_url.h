// Object-document URLs and the URLs of the older numbered layout, and the
// ids read back from them.
//
//   x-db-obj://<database>/<object type>/<id text>.xml
//     id text: an integer id as "0x" and 16 upper-case hex digits, any
//     other id as its text, unescaped.
//   x-local://<database>/objects/<folder>/<file>.xml
//     below 4,000,000,000: folder = id / 100 in at least 4 decimal digits,
//     file = id % 100 in 2; above: the 16 hex digits of the id (after the
//     FORCE-DECIMAL mapping), 14 for the folder and 2 for the file.
//
// The parsers never raise and never log: 3 when the URL or path is not of
// the asked kind, 13 for a malformed number, so callers use them as tests.
// The documents folder's ParseObjectDocUrlPath and GetOldStyleObjectDocId
// answer through ParseObjectDocPath and ReadOldStyleObjectDocId once
// InstallStorageHooks has filled its storage-services table.
// An id text may hold '/' (/a/b/c.xml names type a and id "b/c"): storage
// that maps ids to files checks them itself.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "util/bm_url.h"

// The scheme of object documents.
inline constexpr char kObjectDocScheme[] = "x-db-obj";

void MakeObjectDocUrl(BmUrl* out, const BmStr& db_name, const BmStr& type_name,
                      const BmVariant& id);
void FormatObjectDocId(BmStr* out, const BmVariant& id);
// 0 with the type name and the id (an integer for "0x" and hex digits,
// keeping the low 64 bits; a string otherwise); 3 or 13 as above.
[[nodiscard]] int ParseObjectDocPath(const BmStr& path, BmStr* type_name, BmVariant* id);
// The id of an "x-db-obj" URL, as ParseObjectDocPath reads it from the
// path; 3 for another scheme.
[[nodiscard]] int ParseObjectDocUrlId(const BmUrl& url, BmVariant* id);

// Obtains the database's settings record in the current registry first
// (the record is created when missing).
void MakeOldStyleObjectUrl(BmUrl* out, const BmStr& db_name, int64_t id);
[[nodiscard]] int ReadOldStyleObjectDocId(const BmUrl& url, int64_t* id);
// The integer id of an old-style or object-document URL; type_atom (when
// given) gets the member-name atom of the object type, 0 for the old
// style. 3 for other schemes and for string ids.
[[nodiscard]] int GetObjectDocId(const BmUrl& url, int64_t* id, uint64_t* type_atom = nullptr);

// Whether the scheme's bytes are exactly kind ("x-local", "x-db-obj", ...).
bool SchemeIs(const BmUrl& url, const char* kind);
