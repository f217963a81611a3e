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
// dangling: a walk whose current element was taken out of the tree ends
// when it would climb out of it. One thread at a time, like element trees.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/ref.h"
#include "elements/xm_elem.h"

class XmStdHier : public BmObject {
 public:
  explicit XmStdHier(XmElem* root);

  bool IsArray() override { return true; }
  bool IsHierarchical() override { return true; }
  [[nodiscard]] int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                              int32_t* level) override;
  bool LastHasChildren() const { return last_has_children_; }

 private:
  // After a leaf: the next sibling, climbing towards the root.
  void Advance();

  Ref<XmElem> root_;
  Ref<XmElem> parent_;  // whose children are being walked; null: the walk ended
  uint64_t index_ = 0;
  uint64_t level_ = 0;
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
  void Advance();

  Ref<XmElem> root_;
  uint64_t name_;      // the root's name: a nested array is named so
  Ref<XmElem> array_;  // whose items are being walked; null: the walk ended
  uint64_t index_ = 0;
  uint64_t level_ = 0;
  bool last_has_children_ = false;
};

// Binds the script functions XmlHier(element) and XmlArrayHier(array) in
// the Global environment; at start-up, after the environments are made.
// 0 or 5.
[[nodiscard]] int RegisterXmlHierFunctions();
