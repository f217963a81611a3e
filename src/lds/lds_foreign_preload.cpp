// The foreign records of fetched remote records: the ids that remote
// catalogs in partial mode lack are gathered per catalog and fetched with
// one query per catalog (and per hierarchy level), so that later lookups
// by id find them in the catalogs' record caches.
#include <algorithm>
#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_query_cache.h"
#include "lds/xm_lds_catalog.h"
#include "lds/xm_lds_seq.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"

namespace {

// Hierarchies are followed this many levels up.
constexpr int kMaxPreloadLevel = 5;
// Ids of one catalog gathered for one query.
constexpr size_t kMaxGroupIds = 10000;

// The lock covers only the lookup. Another thread may change the cache right after, so the answer
// serves to avoid needless fetches, not as a guarantee.
bool Cached(XmRecordCache* cache, uint64_t id) {
  BmVariant key;
  key.SetInteger(static_cast<int64_t>(id));
  std::lock_guard<std::recursive_mutex> guard(cache->Lock());
  return cache->FindById(key) != nullptr;
}

// Keeps one group per catalog and each id once within it. The group shares ownership of the
// catalog, which keeps it alive until the query runs. Ids beyond kMaxGroupIds are dropped without
// an error: they are just not preloaded.
void AddId(std::vector<LdsForeignIdGroup>* groups, XmLdsCatalog* catalog, uint64_t id) {
  auto it = std::find_if(groups->begin(), groups->end(), [catalog](const LdsForeignIdGroup& g) {
    return g.catalog.get() == catalog;
  });
  if (it == groups->end()) {
    groups->push_back({Ref<XmCatalog>::Share(catalog), {}});
    // push_back may move the vector's storage, so the iterator is taken anew.
    it = groups->end() - 1;
  }
  if (it->ids.size() >= kMaxGroupIds) return;
  if (std::find(it->ids.begin(), it->ids.end(), id) == it->ids.end()) it->ids.push_back(id);
}

// The remote partial-mode catalog a foreign-key field points to, or null.
XmLdsCatalog* RemoteForeignCatalog(XmElem* field) {
  BmObject* found = nullptr;
  if (field->GetForeignCatalog(&found) != 0 || found == nullptr) {
    ClearThreadError();
    return nullptr;
  }
  XmLdsCatalog* catalog =
      found->IsClass("XmLdsCatalog") ? static_cast<XmLdsCatalog*>(found) : nullptr;
  // A catalog of another class or one whose form can't be had is no failure here; the field is
  // simply not preloaded, and the error is cleared.
  if (catalog == nullptr || catalog->EnsureForm() != 0) {
    ClearThreadError();
    return nullptr;
  }
  const XmDbSpec* spec = catalog->database != nullptr ? catalog->database->spec : nullptr;
  // Preloading applies only in client mode and to catalogs of a shared database; others give null.
  if (!LdsClientMode() || spec == nullptr || !spec->shared) return nullptr;
  return catalog->PartialCache() != nullptr ? catalog : nullptr;
}

// Ids 5 and 9 in a catalog named orders give "for $elem_qc in orders where MatchSome( $elem_qc/id,
// (5, 9 ) ) return $elem_qc". The ids are printed from integers, so they need no quoting.
BmStr PreloadQuery(const LdsForeignIdGroup& group) {
  const BmStr name = MemberNameTable().GetName(group.catalog->name);
  std::string text = "for $elem_qc in ";
  text.append(name.Text(), name.length).append(" where MatchSome( $elem_qc/id, (");
  for (size_t i = 0; i < group.ids.size(); ++i) {
    if (i != 0) text.append(", ");
    text.append(std::to_string(group.ids[i]));
  }
  text.append(" ) ) return $elem_qc");
  return BmStr::FromText(text.c_str());
}

// The parent id of a hierarchical record; 0 when it has none.
int ParentId(XmCatalog* catalog, XmElem* record, uint64_t* out) {
  *out = 0;
  // A missing or empty parent field, like a zero or negative id, yields 0, which the caller reads
  // as having no parent.
  XmElem* field = record->FindChildByName(catalog->form->parentIdElem);
  if (field == nullptr || !field->HasValue()) return 0;
  BmVariant value;
  if (int status = field->GetValue(&value)) return status;
  int64_t id = 0;
  const int status = value.ToInt64(&id);
  // Released before the status is tested, so that the failing path frees the value too.
  ReleaseValueObject(value);
  if (status != 0) return RaiseError("Value is not integer");
  *out = id > 0 ? static_cast<uint64_t>(id) : 0;
  return 0;
}

}  // namespace

// Only gathers ids and sends no query. Calls with the same seq add to the same groups, so the ids
// of many records end up in one query per catalog. Only the record's direct children are examined.
void CollectLdsForeignIds(XmLdsSeq* seq, XmElem* record) {
  for (uint64_t i = 0; i < record->Children.count; ++i) {
    XmElem* field = record->Children.data[i];
    const XmFormElem* form_elem = field->FormElem;
    if (!form_elem->foreignArray || form_elem->type != kFormElemInteger || !field->HasValue()) {
      continue;
    }
    XmLdsCatalog* catalog = RemoteForeignCatalog(field);
    if (catalog == nullptr) continue;
    BmVariant value;
    int64_t id = 0;
    const bool read = field->GetValue(&value) == 0 && value.GetInt64(&id) == 0 && id > 0;
    ReleaseValueObject(value);
    // A field that can't be read is skipped, and its error must not outlast this best-effort step.
    ClearThreadError();
    if (!read || Cached(catalog->PartialCache(), static_cast<uint64_t>(id))) continue;
    AddId(&seq->groups, catalog, static_cast<uint64_t>(id));
  }
}

// Fetches a group's records into the catalog's cache, then calls itself for the parents still
// missing. A group of fewer than two ids is left to the ordinary lookup by id, as there is nothing
// to combine.
int PreloadLdsForeignRecords(const LdsForeignIdGroup& group, int level) {
  if (group.ids.size() < 2) return 0;
  XqQueryOptions options;
  BmVariant result;
  if (int status = QueryLdsServer(PreloadQuery(group), options, false, &result)) return status;
  Ref<BmObject> sequence = Ref<BmObject>::Adopt(result.object);
  auto* catalog = static_cast<XmLdsCatalog*>(group.catalog.get());
  XmRecordCache* cache = catalog->cache();
  // The first call has level 0, so parents are gathered at levels 0 to 5. A query at level 6 still
  // caches its records but ends the climb.
  const bool hier = catalog->form != nullptr && catalog->form->hier && level <= kMaxPreloadLevel;
  LdsForeignIdGroup parents{group.catalog, {}};
  BmVariant item;
  uint64_t next = 0;
  for (uint64_t at = 0; sequence->GetNext(at, &item, &next) == 0; at = next) {
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.object);
    if (!held || !held->IsClass("XmElem")) continue;
    auto* record = static_cast<XmElem*>(held.get());
    (void)cache->AddRecord(record, false);  // a record without an integer id stays uncached
    if (!hier) continue;
    uint64_t parent = 0;
    if (int status = ParentId(catalog, record, &parent)) return status;
    // Parents are looked for in the same catalog. One that comes later in this result is not
    // cached yet and may be gathered as well; siblings with a common parent add it once.
    if (parent != 0 && !Cached(cache, parent) && parents.ids.size() < kMaxGroupIds &&
        std::find(parents.ids.begin(), parents.ids.end(), parent) == parents.ids.end()) {
      parents.ids.push_back(parent);
    }
  }
  // The loop ends on any nonzero status of GetNext, the normal end included, so whatever error it
  // left is cleared.
  ClearThreadError();
  if (parents.ids.size() >= 2) return PreloadLdsForeignRecords(parents, level + 1);
  return 0;
}

// Walks the whole array before the first query, so that ids from different records share one query
// per catalog. An element that is not a record fails the call before anything is fetched. The
// XmLdsSeq serves only as the holder of the groups.
int LoadLdsRecordsFromArray(BmObject* enumerator) {
  Ref<XmLdsSeq> collector = Ref<XmLdsSeq>::Adopt(new XmLdsSeq());
  BmVariant item;
  uint64_t next = 0;
  for (uint64_t at = 0; enumerator->GetNext(at, &item, &next) == 0; at = next) {
    // This value is not adopted yet, so it has to be released by hand on the error path.
    if (item.kind != kKindObject || item.object == nullptr) {
      ReleaseValueObject(item);
      return RaiseError("Array element is not an object");
    }
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.object);
    if (!held->IsClass("XmElem")) return RaiseError("Array element is not a record");
    CollectLdsForeignIds(collector.get(), static_cast<XmElem*>(held.get()));
  }
  ClearThreadError();
  for (const LdsForeignIdGroup& group : collector->groups) {
    if (int status = PreloadLdsForeignRecords(group, 0)) return status;
  }
  return 0;
}
