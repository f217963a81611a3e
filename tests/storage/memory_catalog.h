// An in-memory catalog registered as the "xdb" kind in catalog tests: it
// keeps records by id and counts what the rebuild code asks of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "storage/catalog_kinds.h"
#include "storage/xm_catalog.h"

// Keeps records in a plain vector, so catalog tests can see what the rebuild and query code handed
// over. Open is the factory for the kind: it logs the URL and passes back a new catalog whose
// needsRebuild comes from the static switch. Records arrive through ProcessRecord and are then
// searched or deleted by a child's value with a linear scan. The statics are shared by the whole
// process, so their contents carry over from one test to the next.
class MemoryCatalog : public XmCatalog {
 public:
  // The URLs the kind was asked to open, in order.
  static inline std::vector<std::string> opened;
  static inline std::atomic<int> opens{0};
  static inline bool newStorageNeedsRebuild = true;

  std::vector<XmElem*> records;
  int endRebuilds = 0;

  MemoryCatalog(XmDb* db, XmForm* form) : XmCatalog(db, form) {}

  static int Open(XmDb* db, XmForm* form, const BmUrl& url, ObjectTypeEntry*, XmCatalog** out) {
    ++opens;
    const BmStr text = url.ToText();
    opened.emplace_back(text.Text(), text.length);
    auto* catalog = new MemoryCatalog(db, form);
    catalog->needsRebuild = newStorageNeedsRebuild;
    *out = catalog;
    return 0;
  }

  static int64_t IdOf(XmElem* record) { return GetRecordId(record); }

  // Takes over the caller's reference. A record with an id already held replaces the older one in
  // its slot, which is released; otherwise it goes to the end.
  int ProcessRecord(XmElem* record, bool) override {
    for (XmElem*& r : records) {
      if (IdOf(r) == IdOf(record)) {
        r->Release();
        r = record;
        return 0;
      }
    }
    records.push_back(record);
    return 0;
  }
  // Records without the child, or whose value cannot be read, are passed over. A failed append
  // ends the search with its status.
  int FindRecords(const BmVariant& value, uint64_t key, JsArray* out) override {
    for (XmElem* r : records) {
      XmElem* child = r->FindChildByName(key);
      BmVariant v;
      if (child != nullptr && child->GetValue(&v) == 0 && v.Equals(value)) {
        BmVariant item;
        item.SetObject(r);
        if (int status = out->AppendCopy(item)) return status;
      }
    }
    return 0;
  }
  int DeleteRecordsByKey(const BmVariant& value, uint64_t key) override {
    for (size_t i = 0; i < records.size();) {
      XmElem* child = records[i]->FindChildByName(key);
      BmVariant v;
      if (child != nullptr && child->GetValue(&v) == 0 && v.Equals(value)) {
        // The reference is dropped before the slot goes. The index stays put after the erase,
        // because the next record has moved into it.
        records[i]->Release();
        records.erase(records.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    return 0;
  }
  int EndRebuild() override {
    ++endRebuilds;
    return 0;
  }
  // The value of a record's child as text ("" when absent).
  std::string Field(size_t i, const char* name) const {
    XmElem* child = records[i]->FindChildByName(MemberNameTable().InternText(name));
    if (child == nullptr) return "";
    BmStr text;
    child->GetValueText(&text);
    return std::string(text.Text(), text.length);
  }

 protected:
  ~MemoryCatalog() override {
    for (XmElem* r : records) r->Release();
  }
};
