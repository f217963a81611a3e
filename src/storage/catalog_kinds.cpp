/*
 * Keeps a fixed table that maps the name of a storage kind to the function that opens its
 * catalogs.
 */
#include "storage/catalog_kinds.h"

#include <cstring>

#include "base/raise_error.h"

namespace {

struct CatalogKind {
  const char* name = nullptr;
  OpenCatalogFn open = nullptr;
};

CatalogKind kinds[kMaxCatalogKinds];

}  // namespace

bool RegisterCatalogKind(const char* name, OpenCatalogFn open) {
  for (CatalogKind& kind : kinds) {
    // Slots fill from the front and are emptied only all together, so a registered name is met
    // before the first free slot. Registering a name again therefore replaces its function and
    // never adds a second entry.
    if (kind.name == nullptr || std::strcmp(kind.name, name) == 0) {
      kind.name = name;
      kind.open = open;
      return true;
    }
  }
  return false;
}

OpenCatalogFn FindCatalogKind(const char* name) {
  for (const CatalogKind& kind : kinds) {
    if (kind.name != nullptr && std::strcmp(kind.name, name) == 0) return kind.open;
  }
  return nullptr;
}

void ClearCatalogKinds() {
  for (CatalogKind& kind : kinds) kind = CatalogKind();
}

int OpenCatalogOfKind(const char* kind, XmDb* db, XmForm* form, const BmUrl& url,
                      ObjectTypeEntry* type, XmCatalog** out) {
  *out = nullptr;
  OpenCatalogFn open = FindCatalogKind(kind);
  if (open == nullptr)
    return RaiseError(StrConcatText("Unknown catalog kind: ", BmStr::FromText(kind)));
  return open(db, form, url, type, out);
}
