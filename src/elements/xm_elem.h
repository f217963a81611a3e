// XmElem: one node of a document's element tree.
//
// Every element is an instance of one form element (`FormElem`), which gives
// its name, type and rules; the element holds the value (in a value class)
// and the children. Ownership: a parent holds one reference on each child
// (`Children`); `Parent` holds none. A dying parent detaches every child
// before releasing it, so a child that a script still holds survives with a
// null `Parent`. Every element counts itself on its form element
// (XmFormElem::AddInstance), so a form element taken out of a shared form
// lives while documents still use it; an element whose form element is
// dynamic also holds the one reference of that form element. A document
// (XmDocFace) manages its own form root and is not counted.
//
// Every change path calls CheckWritable first. Element trees are used by
// one thread at a time and take no lock; only the reference count is atomic.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/member_handler_table.h"
#include "base/t_array.h"

class BmBlock;
class BmUrl;
class JsParser;
class TFile;
class XmDocFace;
class XmTagReader;
struct AssignElemOptions;
struct DocLoadOptions;
struct ElemJsonOptions;
struct RestrictedMembers;
class XmFormElem;
struct XmlPrefixCollector;
struct XmlWriteOptions;

// The script members of every element class, filled by
// RegisterXmElemMembers at start-up (before any script runs) and read
// without a lock afterwards.
extern MemberHandlerTable XmElemGetterTable;
extern MemberHandlerTable XmElemSetterTable;
extern MemberHandlerTable XmElemMethodTable;
// The methods refused to restricted callers (forms/member_rows.h).
extern RestrictedMembers XmElemRestrictedMembers;
void RegisterXmElemMembers();
// The navigation methods (GetXml, Child, OptChild, GetOptProperty, ChildExists,
// ChildValue, FormChildExists, PropertyExists, EvalPath, EvalPathExpr, PathExists,
// EvalMultiPath, RelativePath, GetRelativePathExpr); RegisterXmElemMembers
// calls it.
void RegisterXmElemNavigationMethods();
// The creating methods (Add and AddChild, ObtainChild, AddChildElem,
// InsertChild, InsertPrevSibling, AddDynamicChild); RegisterXmElemMembers
// calls it.
void RegisterXmElemCreationMethods();
// The members that find, obtain and delete items by key or value and the
// child lookup by form attribute (GetChildByKey to GetChildByAttrValue,
// DeleteChildByKey, DeleteOptChildByKey); RegisterXmElemMembers calls it.
void RegisterXmElemKeyMethods();
// Deletion, order, assignment and copies (Delete to LockAsReadOnly, Sort);
// attributes (Attr to OptChildAttrValue); loading, saving, access checks
// (LoadData to MatchesCondition). RegisterXmElemMembers calls them.
void RegisterXmElemTreeMethods();
void RegisterXmElemSortMethods();
void RegisterXmElemAttrMethods();
void RegisterXmElemLoadMethods();

class XmElem : public BmObject {
 public:
  XmFormElem* FormElem;      // never null
  XmElem* Parent;            // null at the top or once detached
  TArray<XmElem*> Children;  // document order, one reference each
  uint8_t ReadOnly = 0;      // changes are refused
  uint8_t ReadOnlyLock = 0;  // ReadOnly can no longer be cleared
  uint8_t Modified = 1;      // created as new or changed since
  uint8_t CountsFormElem = 1;  // counted on FormElem (not a document)
  // The type code of the element's own class (XmString 0 ... XmRecord 6 or
  // 9), fixed at construction: class-specific casts go by it, never by the
  // shared form element's type.
  uint8_t ElemType = 6;

  // Count 1, not yet in the parent's Children. A dynamic form element's
  // reference passes to the element (the caller gives it up). class_type is
  // the type code of the value class being built.
  XmElem(XmFormElem* form_elem, XmElem* parent, int32_t class_type = 6);

  // Every element class and the document answer "XmElem".
  BmStr GetClassName() const override;

  // --- Script object (xm_elem_script.cpp). A name is looked up in the
  // built-in table, then among the children (the first of that name; a
  // MULTIPLE one as an XmMultiElemObject over all instances), then in the
  // form element's attribute list, then among the child form elements
  // (PROPERTY and METHOD code, empty arrays). 15 when nothing answers; a
  // child whose EXIST-REQ fails answers 15 at once.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  // Setter table, child (3 for a MULTIPLE one), PROPERTY code with
  // SET-VALUE-ACTION ("Property is read-only" without one), attribute.
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  // Method table, then the form's METHOD (CallFormMethod).
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  // An array of its children: positions 0 to count - 1.
  bool IsArray() override;
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  // Borrowed; 4 past the end, nothing raised.
  [[nodiscard]] int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // 3: children are not assigned by position.
  [[nodiscard]] int SetElemByIndex(uint64_t index, const BmVariant& value) override;
  // Children, attributes and code members by name (steps after the table).
  [[nodiscard]] int GetNamedMember(uint64_t atom, BmVariant* out);
  // The form child METHOD of that name through the method runner hooks
  // (elem_script_hooks.h); 15 when none, 3 for a form child that is no
  // METHOD.
  [[nodiscard]] int CallFormMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                   BmVariant* result);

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

  // The type code of the element's class (ElemType).
  int32_t TypeCode() const { return ElemType; }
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

  // --- Element XML (elem_xml_reader.cpp, elem_xml_writer.cpp; the format
  // and the reader's contract are in elem_xml.h).
  // Free-form XML into this element of a dynamic form element: the tag's
  // attributes become the form element's attribute list, and with
  // read_content child tags become dynamic children (typed by TYPE, named
  // by their local names with local_names) and the text the value. At the
  // end of the text a detached element or one under a document answers 0.
  [[nodiscard]] int ReadDynamicXml(XmTagReader* reader, bool read_content, bool local_names);
  // The first element tag of the stream read with ReadElemXml; 7 for a
  // text without tags.
  [[nodiscard]] int ReadXmlFromStream(TFile* stream, const DocLoadOptions& options);
  // The document's load of XML into element (null: the top element): the
  // first element tag of the stream with evaluation off; afterwards, for
  // the top element of a document that is not separated and had
  // evaluation on, the document's expressions are evaluated.
  [[nodiscard]] static int LoadXmlData(XmDocFace* doc, TFile* stream, XmElem* element);
  // The element as XML into out (nothing for TEMP elements, elements whose
  // EXIST-REQ fails, and empty single elements below the written root).
  // doc (may be null) gives access to large fields and its switches.
  // Write failures stay in out's status.
  void WriteXml(BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                XmlPrefixCollector* prefixes);
  // The children, one level deeper, each with the form reference of a
  // child taken from another form.
  void WriteChildrenXml(BmBlock* out, XmDocFace* doc, const XmlWriteOptions& options,
                        XmlPrefixCollector* prefixes);
  // Attribute-element children as ` name="value"` pairs.
  void WriteDataAttributes(BmBlock* out);

  // --- JSON (elem_json.cpp; the shape is in elem_json.h).
  void WriteJson(BmBlock* out, const ElemJsonOptions& options, bool in_array, uint32_t depth);
  void WriteJsonMembers(BmBlock* out, const ElemJsonOptions& options, bool in_array,
                        uint32_t depth);
  // With the parser on the value's first token; leaves it on the token
  // after the value. Items and instances are appended, single members
  // overwritten, unknown members skipped.
  [[nodiscard]] int ReadJsonValue(JsParser* parser);
  [[nodiscard]] int ReadJsonMembers(JsParser* parser);
  [[nodiscard]] int ReadJsonInstances(JsParser* parser, XmFormElem* multiple);

  // Appends a child, taking over the caller's reference; 5 when the list
  // cannot grow (the reference is then released).
  [[nodiscard]] int AppendChild(XmElem* child);
  // The first child whose form element has the name atom, or null.
  XmElem* FindChildByName(uint64_t atom) const;

 protected:
  // A document's root: the document manages its form root itself.
  struct UncountedFormRoot {};
  XmElem(XmFormElem* form_root, UncountedFormRoot);
  ~XmElem() override;
};
