// Catalog records built from documents: on save every catalog of the
// document's database decides whether the document belongs to it and
// stores its record (or drops it), on delete the records go and the
// deleted-documents catalog notes the deletion; rebuilds feed the same
// routines in rebuild-only mode.
//
// The database's catalog-list lock is held only while a catalog is read
// from the list, never while catalog code runs, so form methods may open
// and save other documents. A failed catalog does not stop the walk: each
// failure is logged to "tarvo" and the caller gets the first one.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"
#include "util/bm_url.h"

class XmCatalog;
class XmDoc;

// Whether the document belongs to the catalog by its type, by its content
// ("MatchDoc"), and whether the extended build applies. A match method that
// fails or answers no boolean counts as false (its error stays current).
bool DocTypeMatches(XmCatalog* catalog, XmDoc* doc);
bool DocMatches(XmCatalog* catalog, XmDoc* doc);
bool DocTypeExtMatches(XmCatalog* catalog, XmDoc* doc);

// After a document was stored (rebuild_only false) or during a rebuild
// (only flagged catalogs, nothing removed, no full-text entry).
[[nodiscard]] int UpdateDocCatalogs(XmDoc* doc, bool rebuild_only);
[[nodiscard]] int ProcessDocInCatalog(XmCatalog* catalog, XmDoc* doc, int64_t id,
                                      bool rebuild_only);
[[nodiscard]] int ProcessDocInCatalogById(XmCatalog* catalog, XmDoc* doc, const BmVariant& id,
                                          bool rebuild_only);
[[nodiscard]] int ProcessDocInCatalogExt(XmCatalog* catalog, XmDoc* doc, bool rebuild_only);
[[nodiscard]] int RemoveDocFromCatalog(XmCatalog* catalog, int64_t id);
[[nodiscard]] int AddDeletedDocRecord(XmCatalog* catalog, int64_t id);
// After an object document was deleted.
[[nodiscard]] int RemoveDocFromCatalogs(const BmUrl& doc_url);

// The text a failure is logged with: the full description of the current
// error when it carries status, else the status's standard text.
BmStr FailureTextOf(int status);

// What record building asks of subsystems above: the query cache and the
// full-text queue. Set at start-up; unset entries do nothing.
struct CatalogUpdateHooks {
  void (*drop_xquery_cache_entries)(uint64_t catalog_name) = nullptr;
  void (*queue_doc_ft_update)(XmDoc* doc) = nullptr;
  void (*queue_doc_ft_delete)(const BmUrl& url) = nullptr;
};

CatalogUpdateHooks& GetCatalogUpdateHooks();
