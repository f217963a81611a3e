// XmElem: one node of a document's element tree.
//
// Every element is an instance of one form element (`FormElem`), which gives
// its name, type and rules; the element holds the value (in a value class)
// and the children. Ownership: a parent holds one reference on each child
// (`Children`); `Parent` holds none. A dying parent detaches every child
// before releasing it, so a child that a script still holds survives with a
// null `Parent`. An element whose form element is dynamic holds the one
// reference of that form element.
//
// Every change path calls CheckWritable first. Element trees are used by
// one thread at a time and take no lock; only the reference count is atomic.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"

class BmUrl;
class TFile;
class XmDocFace;
struct AssignElemOptions;
class XmFormElem;
struct XmlWriteOptions;

class XmElem : public BmObject {
 public:
  XmFormElem* FormElem;      // never null
  XmElem* Parent;            // null at the top or once detached
  TArray<XmElem*> Children;  // document order, one reference each
  uint8_t ReadOnly = 0;      // changes are refused
  uint8_t ReadOnlyLock = 0;  // ReadOnly can no longer be cleared
  uint8_t Modified = 1;      // created as new or changed since

  // Count 1, not yet in the parent's Children. A dynamic form element's
  // reference passes to the element (the caller gives it up).
  XmElem(XmFormElem* form_elem, XmElem* parent);

  // Every element class and the document answer "XmElem".
  BmStr GetClassName() const override;

  // --- The three operations the value classes replace.
  virtual bool HasValue();
  // Writes the value's text; a failure is recorded in the stream's status.
  virtual void WriteValueText(TFile* stream, const XmlWriteOptions& options);
  // Default: SetValue with the text as a string value.
  [[nodiscard]] virtual int SetValueFromText(const BmStr& text);

  // The document face when this element is the document; null otherwise.
  virtual XmDocFace* AsDoc();

  // 0, or 8 with "Element is read-only"; under IGNORE-READ-ONLY-ERRORS the
  // refusal is only logged.
  [[nodiscard]] int CheckWritable();
  // Clearing stops at an element whose flag is locked (its subtree keeps
  // its flags); setting reaches the whole subtree.
  void SetReadOnly(bool flag);
  void LockReadOnly();
  // The value as text; empty when the element has none.
  void GetValueText(BmStr* out);

  // Each restriction child of the form element (in order) is run with the
  // variable "Value" bound to the candidate; a false one raises its TITLE.
  [[nodiscard]] int CheckRestrictions(const BmVariant& candidate);

  // The element itself or its nearest ancestor whose form element is a
  // form root and which is a document; null when there is none.
  XmDocFace* FindDocument();

  // The DEFAULT text that NOT-NULL puts in place of an empty value, or null
  // when the form element has no such rule.
  const BmStr* NotNullDefault() const;

  int32_t TypeCode() const;
  uint64_t NameAtom() const;
  // The element's name text.
  BmStr Name() const;

  // The names from just below base down to this element, joined by ".";
  // 3 when base is not an ancestor (this element itself included).
  [[nodiscard]] int GetRelativePath(const XmElem* base, BmStr* out) const;

  // --- Expressions and tree operations (elem_tree_ops.cpp).
  // EXPR evaluated and stored (an object replaced by its own value, except
  // for variants); a failure is returned.
  [[nodiscard]] int RefreshOnDemandValue();
  // Both form elements dynamic: the attribute list becomes a copy of
  // source's (attributes only this one had go).
  void AssignDynamicAttrs(const XmElem* source);
  // Equal values, arrays item by item, records child by child (a child the
  // other lacks, or items after the last matched, are no difference).
  bool EqualTo(XmElem* other, const AssignElemOptions& options);
  // Instantiates every non-MULTIPLE child form element that has no
  // form-defined child yet (replacing a dynamic one), recursively.
  [[nodiscard]] int ApplyFormElem(XmFormElem* form_elem);
  // Queues the large fields of the subtree for deletion (doc null: the
  // enclosing document); the first failure is returned.
  [[nodiscard]] int ReleaseLargeFields(XmDocFace* doc);
  // Secondary elements take a copy of the foreign record their primary
  // element points to, or are cleared when it points nowhere.
  void RefreshSecondaryElems();

  // --- Paths and keyed lookup (elem_path.cpp, elem_keys.cpp).
  // The elements at a dotted path: a MULTIPLE step collects every
  // instance. 4 for a step that is neither a child nor a MULTIPLE child
  // form element (an empty step included); matches are appended, borrowed.
  [[nodiscard]] int CollectTextPathElems(const BmStr& path, TArray<XmElem*>* out);
  // The same with a zero-terminated list of atoms.
  [[nodiscard]] int CollectPathElems(const uint64_t* atoms, TArray<XmElem*>* out);
  // The first EXT-DATA string of the subtree (depth first) with that id.
  XmElem* FindExtDataElem(uint64_t large_field_id);
  // Whether the element holds data worth storing: array items, a value
  // other than its DEFAULT, or (without DYN-CHILDREN) a child with data.
  bool HasData();
  // Removes the child at position (its large fields queued for deletion)
  // and, with refresh, re-evaluates the document's expressions.
  void DeleteChildAt(uint64_t position, bool refresh);
  // The first child (of form element filter, when given) whose first
  // key_atom child equals key; 4 when none.
  [[nodiscard]] int FindChildByKey(uint64_t key_atom, const BmVariant& key,
                                   const XmFormElem* filter, uint64_t* position);
  [[nodiscard]] int FindChildIndexByValue(const BmVariant& value, uint64_t* position);

  // --- Foreign arrays and display names (elem_foreign.cpp).
  // FOREIGN-ARRAY's object, with a reference for the caller.
  [[nodiscard]] int EvalForeignArray(BmObject** out);
  // The foreign array when it is a catalog (answers "ObjectName"); borrowed.
  [[nodiscard]] int GetForeignCatalog(BmObject** out);
  // The record this element's value is the key of, with a reference.
  [[nodiscard]] int FindForeignElem(XmElem** out, bool fallback);
  [[nodiscard]] int GetPrimaryDispValue(BmVariant* out);
  [[nodiscard]] int GetExternalDispValue(BmVariant* out);
  // The display text of the referenced record; "??? " + value when none.
  [[nodiscard]] int GetForeignDispName(BmStr* out);

  // --- Dynamic elements, object URLs (elem_dynamic.cpp).
  // A deep copy on dynamic form elements, with one reference, not yet among
  // parent's children; null when memory runs out.
  XmElem* CloneDynamic(XmElem* parent);
  [[nodiscard]] int GetImageUrl(BmUrl* out);
  [[nodiscard]] int GetPrimaryObjectUrl(BmUrl* out);

  // Appends a child, taking over the caller's reference; 5 when the list
  // cannot grow (the reference is then released).
  [[nodiscard]] int AppendChild(XmElem* child);
  // The first child whose form element has the name atom, or null.
  XmElem* FindChildByName(uint64_t atom) const;

 protected:
  ~XmElem() override;
};
