// Depth-first walks over element trees for scripts and other consumers of
// the enumeration protocol: XmStdHier visits an element and every
// descendant (each parent before its children), XmStdArrayHier the items of
// a recursive array through all nesting levels (each item before the items
// of its nested array, the array named like the root). GetNextEx hands out
// each element with one reference and its depth; LastHasChildren tells
// whether the element last handed out has something below it.
//
// Position 0 restarts the walk; any other position continues it: the walk
// state lives in the enumerator, so one enumerator serves one walk at a
// time. The root and every element the walk stands on are held by
// reference, so a script that deletes elements mid-walk leaves nothing
// dangling, and the walk goes on with what remains: each level remembers
// the element it handed out last and where, so a deleted current, next or
// parent element never makes the walk skip or repeat the others, and the
// children of a deleted element are not visited. One thread at a time,
// like element trees.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_object.h"
#include "base/ref.h"
#include "elements/xm_elem.h"

// One level of a walk: the list being walked, the element of it handed out
// last (null: none yet) and the place it had then.
struct HierLevel {
  Ref<XmElem> list;
  Ref<XmElem> last;
  uint64_t index = 0;
};

class XmStdHier : public BmObject {
 public:
  explicit XmStdHier(XmElem* root);

  bool IsArray() override { return true; }
  bool IsHierarchical() override { return true; }
  [[nodiscard]] int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                              int32_t* level) override;
  bool LastHasChildren() const { return last_has_children_; }

 private:
  Ref<XmElem> root_;
  std::vector<HierLevel> levels_;  // empty: the walk ended
  bool last_has_children_ = false;
};

class XmStdArrayHier : public BmObject {
 public:
  explicit XmStdArrayHier(XmElem* root);

  bool IsArray() override { return true; }
  bool IsHierarchical() override { return true; }
  // The number of items, by a full walk from the start (the walk in
  // progress restarts).
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                              int32_t* level) override;
  bool LastHasChildren() const { return last_has_children_; }

 private:
  Ref<XmElem> root_;
  uint64_t name_;                  // the root's name: a nested array is named so
  std::vector<HierLevel> levels_;  // empty: the walk ended
  bool last_has_children_ = false;
};

// Binds the script functions XmlHier(element) and XmlArrayHier(array) in
// the Global environment; at start-up, after the environments are made.
// 0 or 5.
[[nodiscard]] int RegisterXmlHierFunctions();
