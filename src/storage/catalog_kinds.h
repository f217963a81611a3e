// The table of catalog kinds: how a catalog of each storage is opened.
//
// The folders that implement catalogs register their kind at start-up,
// before other threads run ("xdb": the block-file catalog; "lds": the
// remote data service's; "hook": the store hook's); tests register doubles
// and restore the table. Read without a lock afterwards.
#pragma once

#include "util/bm_url.h"

class XmCatalog;
class XmDb;
class XmForm;
struct ObjectTypeEntry;

// Opens (or creates) the catalog of form in db, stored at url, for the
// object type (null for an explicit catalog). On 0 *out has the creation
// reference, not yet listed in db.
using OpenCatalogFn = int (*)(XmDb* db, XmForm* form, const BmUrl& url, ObjectTypeEntry* type,
                              XmCatalog** out);

inline constexpr int kMaxCatalogKinds = 8;

// Adds or replaces the kind of that name (a literal that outlives the
// table); false when the table is full.
bool RegisterCatalogKind(const char* name, OpenCatalogFn open);
// The open function of the kind, or null.
OpenCatalogFn FindCatalogKind(const char* name);
// Empties the table (tests).
void ClearCatalogKinds();

// Opens through the kind's function; an unregistered kind raises
// "Unknown catalog kind: <name>" (8).
[[nodiscard]] int OpenCatalogOfKind(const char* kind, XmDb* db, XmForm* form, const BmUrl& url,
                                    ObjectTypeEntry* type, XmCatalog** out);
