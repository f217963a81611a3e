// The records of a hierarchical catalog (form HIER="1") in tree order:
// each parent before its children, depth first, each handed out as a copy
// whose level field ("hlevel", or "__hlevel" outside the object model)
// holds its depth. Levels are read one keyed lookup on the parent-id field
// at a time, at most 64 deep (status 3 below that). The walk may start
// below or at one root, open every node or only listed ones (Hier("-",
// id, ...)), filter by a where (a rejected parent's children are still
// visited) and order siblings by further keys, without case; a key that
// cannot be evaluated counts as having no value and sorts first.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_object.h"
#include "storage/xq_node.h"
#include "xquery/xq_eval_context.h"

class XmCatalog;
class XmElem;

struct XqHierInfo {
  uint64_t level = 0;  // 0 for the first level
  uint8_t hasChildren = 0;
};

class XqCatalogHierEnumerator : public BmObject {
 public:
  // The catalog is borrowed: it outlives every result. variable is the
  // record variable's atom (0: none).
  XqCatalogHierEnumerator(XmCatalog* catalog, uint64_t variable);

  XqNodePtr where;                    // moved in from the query; may be null
  std::vector<XqOrderSpec> orderSpecs;  // moved in: Hier() first, then sibling keys

  // Prepares the walk below root (null, or "" for catalogs with text ids:
  // the top of the tree); with or_self a non-empty root comes first itself.
  [[nodiscard]] int Start(const BmVariant& root, bool or_self);
  // Position 0 restarts; 4 past the last record.
  [[nodiscard]] int GetNextHier(uint64_t position, BmVariant* out, uint64_t* next,
                                XqHierInfo* info);
  // The FindRecords calls made, for statistics.
  uint64_t lookups = 0;

  BmStr GetClassName() const override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool IsArray() override { return true; }
  bool IsHierarchical() override { return true; }
  // 3 from a subset walk or one with a where; the catalog's size when
  // nodes are opened; else the first level's count.
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetOptSize(uint64_t* count) override;
  [[nodiscard]] int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                              int32_t* level) override;

 protected:
  ~XqCatalogHierEnumerator() override;

 private:
  struct HierLevel {
    std::vector<XmElem*> records;  // one reference each
    uint64_t position = 0;
  };

  [[nodiscard]] int PushLevel(const BmVariant& parent);
  void PopLevel();
  [[nodiscard]] int SortSiblings(std::vector<XmElem*>* records);
  [[nodiscard]] int ReadExpandList(const XqNode* hier_call);
  bool Opens(XmElem* record) const;

  XmCatalog* catalog_;
  uint64_t variable_name_;
  bool subset_ = false;
  bool expand_all_ = true;
  std::vector<int64_t> expand_;
  std::vector<HierLevel> levels_;
  XqEvalContext context_;
  XqVariable* variable_ = nullptr;
};

// Takes an IsHierChild or IsHierChildOrSelf($x, literal) condition out of
// flwor's where (alone, or the first such item of an and): its literal is
// the root, or_self tells which of the two it was. False when there is none.
bool ExtractHierCondition(XqNode* flwor, BmVariant* root, bool* or_self);
