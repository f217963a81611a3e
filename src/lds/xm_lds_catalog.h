// XmLdsCatalog: a catalog of a database that the remote data server keeps
// (client mode). Enumeration runs the catalog's name as a query on the
// server; lookups by id go through a record cache filled on demand
// (partial mode), ask the server every time (direct mode, the form's
// LDS-DIRECT-ACCESS="1"), or are answered from one full load of the
// catalog (full mode, LDS-CACHING="full" or the script's LdsCaching).
//
// The record cache holds at most kLdsCatalogCacheMax records by integer id
// (the oldest dropped first) outside full mode; string ids are kept in a
// linear cache without limit. Full loads are serialised through the
// cache's full-load lock, so two threads never fill it twice; a load that
// fails leaves the catalog unloaded and returns the failure. Records are
// the server's: the operations that build or change them answer 3.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ref.h"
#include "storage/xm_catalog.h"
#include "storage/xm_record_cache.h"

struct ObjectTypeEntry;

inline constexpr uint32_t kLdsCatalogCacheMax = 4000;

enum LdsCacheMode : int32_t { kLdsDirect = 0, kLdsPartial = 1, kLdsFull = 2 };

class XmLdsCatalog : public XmCatalog {
 public:
  XmLdsCatalog(XmDb* db, XmForm* catalog_form);

  BmStr GetClassName() const override { return BmStr::FromText("XmLdsCatalog"); }
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetEnumerator(BmObject** out) override;
  [[nodiscard]] int FindByKey(const BmVariant& key, uint64_t field, BmObject** out) override;
  [[nodiscard]] int InitAfterFormLoad(XmForm* loaded_form) override;
  [[nodiscard]] int EndRebuild() override { return 3; }
  [[nodiscard]] int ProcessRecord(XmElem*, bool) override { return 3; }
  [[nodiscard]] int GetRecordById(const BmVariant&, XmElem**) override { return 3; }
  [[nodiscard]] int FindRecords(const BmVariant&, uint64_t, JsArray*) override { return 3; }
  [[nodiscard]] int DeleteRecordsByKey(const BmVariant&, uint64_t) override { return 3; }
  [[nodiscard]] int SetFullCaching() override;

  // The record of key from the server, one reference; 4 when it has none.
  [[nodiscard]] int FetchRecordById(const BmVariant& key, XmElem** out);
  // Loads every record into the cache (under its full-load lock).
  [[nodiscard]] int LoadFully();
  // A change the cache may hold: cleared (or marked stale during a load),
  // the loaded and size flags dropped.
  void InvalidateCache();

  int32_t mode() const { return mode_.load(); }
  // The cache of a partial-mode catalog, or null.
  XmRecordCache* PartialCache();
  XmRecordCache* cache() { return cache_.get(); }

 protected:
  ~XmLdsCatalog() override = default;

 private:
  void SetCacheIndexing();
  std::atomic<int32_t> mode_{kLdsPartial};
  Ref<XmRecordCache> cache_;
  std::atomic<bool> sizeKnown_{false};
  std::atomic<uint64_t> size_{0};
};

// The catalog when it is remote, else null.
XmLdsCatalog* AsLdsCatalog(XmCatalog* catalog);
// The catalog kind "lds".
[[nodiscard]] int OpenLdsCatalog(XmDb* db, XmForm* form, const BmUrl& url, ObjectTypeEntry* type,
                                 XmCatalog** out);
