// XmCatalog: the base of catalogs, the records that a catalog form builds
// from documents, looked up by id and by key.
//
// Least form: the fields that the block-file catalog reads today. The
// catalogs issue completes it with the catalog's name atom and strings, the
// record form, its property, method and key lookups and its catalog
// operations (InitAfterFormLoad, Commit, FinishRebuild, BeginRebuild,
// ProcessRecord, GetRecordById, FindRecords, DeleteRecordsByKey,
// IsHierAncestor).
//
// A BmObject with count 1 at creation; the database's catalog list holds
// it. The database and the form are borrowed: both outlive their catalogs.
#pragma once

#include "base/bm_object.h"
#include "util/bm_url.h"

class XmDb;
class XmForm;

class XmCatalog : public BmObject {
 public:
  XmDb* database = nullptr;
  XmForm* form = nullptr;
  // The catalog form's URL. Form definitions are not built yet, so the
  // creator sets it here; it will be read from the form.
  BmUrl form_url;
  // Set when the catalog must be filled again from the database's
  // documents.
  bool rebuild = false;

  XmCatalog(XmDb* db, XmForm* catalog_form) : database(db), form(catalog_form) {}

  BmStr GetClassName() const override;

 protected:
  ~XmCatalog() override = default;
};
