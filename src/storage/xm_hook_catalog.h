// XmHookCatalog: the catalog of a database with a store hook. It keeps no
// records: records go to the hook, enumerations and key lookups are
// queries answered by the hook (xm_hook_seq.h).
//
// Made for each catalog form of a hooked database while the object model
// is off (registration asks the hook's "RegisterCatalog" whether it needs
// a rebuild) and for each object type of one while it is on. No lock and
// no state beyond the base's; concurrent calls reach the hook
// concurrently.
#pragma once

#include "storage/xm_catalog.h"

class XmHookCatalog : public XmCatalog {
 public:
  using XmCatalog::XmCatalog;

  // The hook object's "ProcessCatalogRecord" (database, catalog, record
  // XML with decimal integers) or the hook's ProcessCatalogRecord
  // (catalog, record); on 0 the record's reference is taken over.
  [[nodiscard]] int ProcessRecord(XmElem* record, bool rebuild_only) override;
  // With for_rebuild nothing (the hook hears of rebuilds through
  // RebuildAllCatalogsStart); else the hook's InvalidateCatalog.
  [[nodiscard]] int Invalidate(bool for_rebuild) override;
  // Lookups by id go through FindByKey: 3.
  [[nodiscard]] int GetRecordById(const BmVariant& id, XmElem** out) override;
  [[nodiscard]] int FindRecords(const BmVariant& value, uint64_t key_atom, JsArray* out) override;
  [[nodiscard]] int DeleteRecordsByKey(const BmVariant& value, uint64_t key_atom) override;

  // The size of the sequence of all records.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  // A hook query sequence over all records (the catalog name as query).
  [[nodiscard]] int GetEnumerator(BmObject** out) override;
  // The first record whose key child (field; 0: "id") equals key, through
  // "for $elem in <catalog> where $elem/<key> = <literal> return $elem";
  // 4 when none matches.
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;

  // The query text of FindByKey.
  BmStr KeyQuery(const BmVariant& key, uint64_t field) const;

 protected:
  ~XmHookCatalog() override = default;
};

// Registers the catalog kind "hook" (catalog_kinds.h).
bool RegisterHookCatalogKind();
