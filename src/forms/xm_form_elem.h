// XmFormElem: one node of a form definition, the schema of one element of
// the documents of that form.
//
// A form is a tree of these records under an XmForm (type 9, xm_form.h):
// its one top element is the document's root element, and form-level
// METHODs sit beside it. The form file reader fills the records
// (ParseElemTag and friends below, and the tag reader above them); the
// element tree, the writer and the script members read them.
//
// Ownership: an element holds one reference on each child and owns its
// texts and the records of its lists. The parent link is not counted: a
// parent clears its children's links when it is destroyed, so a child still
// referenced elsewhere survives with a null parent. Compiled expressions
// (FormExpr) and the records a METHOD points to (progress, statistics,
// record parameters) are counted and shared between an element and its
// copies, so each copy stays valid whoever goes first. Recursion links are
// plain pointers into the same tree.
//
// Document elements made from a form element count themselves on it
// (AddInstance): the first one takes a reference that the last one gives
// back, so a form element taken out of its form (Delete, DeleteChild, a
// replaced or moved child) lives on while any document still uses it, and
// a form element with instances keeps its type.
//
// Threads: a form is filled by the one thread that loads it and read by
// many afterwards; only the reference and instance counts are atomic.
// Nothing here locks, except the name-atom table's own lock for names.
//
// Statuses: 0; 5 memory; 8 raised (message in the thread's current error);
// 13 a malformed number in a form file; 3 as stated per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "base/member_handler_table.h"
#include "base/owned_str_array.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "forms/form_expr.h"
#include "forms/form_records.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

class BmBlock;
struct RestrictedMembers;
class XmForm;
class XmTagReader;

// Type codes of form elements. 0 to 5 carry a value; 6 and 9 have children
// only; documents hold elements for 0 to 6 and 9.
enum FormElemType : int32_t {
  kFormElemString = 0,
  kFormElemInteger = 1,
  kFormElemReal = 2,
  kFormElemBool = 3,
  kFormElemDate = 4,
  kFormElemVariant = 5,
  kFormElemRecord = 6,
  kFormElemMethod = 7,
  kFormElemRestriction = 8,
  kFormElemForm = 9,
  kFormElemUiItem = 10,
};

// Multiplicity of a form element.
enum FormElemMultiplicity : uint32_t {
  kFormElemSingle = 0,          // the default
  kFormElemSingleDeclared = 1,  // SINGLE="1"
  kFormElemMultiple = 2,        // MULTIPLE="1"
};

// Column alignment (COL-ALIGN).
enum FormElemAlign : int32_t { kAlignUnset = 0, kAlignLeft = 1, kAlignCenter = 2, kAlignRight = 3 };

// Time mode of date elements (TIME).
enum FormElemTimeMode : int32_t { kTimeWithTime = 0, kTimeWithoutTime = 1, kTimeUnspecified = 2 };

// The settings of each value type. Only the group of the element's type
// code means anything; SetTypeDefaults resets all of them.
struct FormElemTypeSettings {
  struct String {
    uint64_t maxLen = 0;  // MAX-LEN; 0 no limit
    bool alphaNum = false;
    bool html = false;
    bool code = false;
    bool binary = false;
    bool multiline = false;
    bool large = false;
    bool extData = false;
    bool url = false;
    FormExprRef contentTypeExpr;
  } str;
  struct Number {  // integer and real
    uint64_t precision = 0;
    bool negativeAllowed = false;
    bool zeroAllowed = true;
    bool autoId = false;
    bool docId = false;  // integer only
  } num;
  struct Bool {
    bool nullFalse = false;
  } boolean;
  struct Date {
    int32_t timeMode = kTimeUnspecified;
    bool abstractTime = false;
    bool localTime = false;
  } date;
  struct Variant {
    bool rValue = false;
    bool strict = false;
  } variant;
  struct Method {
    bool oldStyle = false;
    bool paramListDeclared = false;
    bool inlineCode = false;
    bool callerEnv = false;
    bool runInUi = false;
    bool runAsync = false;
    bool runOnServer = false;
    bool showCompletionMsg = false;
    bool allowCallFromClient = false;
    bool allowedInRestrictedZone = false;
    bool criticalSection = false;
    int32_t resultType = kFormElemVariant;
    FormExprRef setValueAction;
    Ref<XmFormElem> progress;    // PROGRESS record, shared by copies
    Ref<XmFormElem> statistics;  // STATISTICS record, shared by copies
    uint64_t progressUiDepth = 0;
  } method;
};

// The script members of form elements, filled by RegisterXmFormElemMembers
// at start-up (before any script runs) and read without a lock afterwards.
extern MemberHandlerTable XmFormElemGetterTable;
extern MemberHandlerTable XmFormElemSetterTable;
extern MemberHandlerTable XmFormElemMethodTable;
// Getters that run code: looked up before the others, without the
// definition lock (code never runs under it).
extern MemberHandlerTable XmFormElemCodeGetterTable;
// The setters and methods refused to restricted callers (member_rows.h).
extern RestrictedMembers XmFormElemRestrictedMembers;
void RegisterXmFormElemMembers();

class XmFormElem : public BmObject {
 public:
  int32_t type = kFormElemRecord;
  XmFormElem* parent = nullptr;  // not counted; null for a form root
  uint64_t name = 0;             // member-name atom; 0 the empty name
  BmStr auxText;
  JsSourcePos sourcePos;  // the tag that declared the element
  BmStr title;            // TITLE
  BmStr colTitle;         // COL-TITLE
  int32_t colAlign = kAlignUnset;
  uint64_t expMaxLen = 0;        // EXP-MAX-LEN
  TArray<XmFormElem*> children;  // one reference each, declaration order
  uint32_t multiplicity = kFormElemSingle;
  bool dynamic = false;    // made at run time for free-form data
  bool recursive = false;  // RECURSIVE-ARRAY, and the inner element it adds
  FormAttrArray dynAttrs;  // XML attributes of a dynamic element
  bool sample = false;     // SAMPLE
  SampleParamDeclArray paramDecls;
  bool temp = false;
  bool notNull = false;
  bool docOnly = false;
  bool hidden = false;  // OBSOLETE or HIDDEN
  bool secondary = false;
  uint64_t primaryElem = 0;  // x_id for a secondary x_sd
  uint64_t primaryKey = 0;   // PRIMARY-KEY of a multiple element
  BoxedValueArray boxedValues;
  FormExprRef primaryDispName;
  FormExprRef externalDispName;
  TArray<XmFormElem*> recursionLinks;  // not counted
  bool dynChildren = false;
  bool indexed = false;
  bool ignoreCase = false;
  bool indexIncludeFields = false;
  bool ignoreSpelling = false;
  bool cdataSection = false;  // STORE-SECTION="cdata"
  bool attrElem = false;      // kept as an XML attribute (combo forms)
  bool exprFromSelf = false;
  bool exprShowErrors = false;
  bool exprOnDemand = false;
  FormExprRef expr;  // EXPR; a METHOD's body
  BmStr defaultValue;
  FormExprRef exprInit;
  FormExprRef preprocessExpr;
  FormExprRef updateAction;
  FormExprRef existReq;
  FormExprRef onParseChild;
  FormExprRef foreignArray;
  FormExprRef failedElem;
  FormExprRef onBind;  // EXPR of a child METHOD "OnBindFormElem"
  FormExprRef foreignDispName;
  bool ftSolid = false;
  bool ft = false;
  bool ftForeignDispName = false;
  bool ftIgnore = false;
  FormExprRef ftExpr;
  FormExprRef ftNameExpr;
  FormExprRef ftValueExpr;
  bool optional = false;
  bool allowHide = false;
  bool allAccess = false;
  bool excludeFromClientXQueryResults = false;
  bool exportIgnoreExistReq = false;
  uint64_t idataElem = 0;  // IDATA: atom of "idata_" + name
  bool idataIndexed = false;
  NameValueList extraAttrs;  // attributes kept for other layers
  bool extraFlag1 = false;
  NameValueList paramRefs;  // RWP-<attribute>: {attribute, parameter}
  bool extraFlag2 = false;
  SampleParamValueArray paramValues;
  FormElemTypeSettings settings;
  MethodParamArray methodParams;
  MethodParamArray methodResults;
  TArray<uint64_t> dependencies;  // DEPENDS atoms

  // A new element with one reference: the type's defaults and the process
  // default of EXPORT-IGNORE-EXIST-REQ, everything else empty. The caller
  // names it and appends it to the parent (AppendChild). Null when memory
  // runs out.
  static XmFormElem* New(int32_t type_code, XmFormElem* parent);
  // A copy of source under parent with one reference. Its lists are
  // copies; its children and recursion links are the source's pointers,
  // uncounted, which the caller must replace by clones before the copy is
  // used (CloneInto does). 0 or 5 (nothing is returned).
  [[nodiscard]] static int CopyConstruct(const XmFormElem& source, XmFormElem* parent,
                                         XmFormElem** out);

  // "XmFormElem"; a form root keeps it ("UiTemplate" for a UI template).
  BmStr GetClassName() const override;

  // --- Script object (xm_form_elem_script.cpp). The tables run under the
  // form's definition lock (shared for getters, exclusive for setters;
  // methods take it themselves), so scripts on many threads may read a
  // shared form while one changes it.
  // Getter table, then the first child of that name; 15 when neither.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  // Setter table; 15 when the atom is not there.
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  // Method table; 15 when the atom is not there.
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  // An array of its children.
  bool IsArray() override;
  [[nodiscard]] int GetSize(uint64_t* count) override;
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;
  bool HasDirectAccess() override;
  // Borrowed; 4 past the end.
  [[nodiscard]] int GetElemByIndex(uint64_t index, BmVariant* out) override;
  // Replaces the child at index by a form element (4 past the end; 3 for
  // this element or one of its ancestors, which would close a cycle; 21
  // for a restricted caller): the element first leaves its previous
  // parent, and the replaced one is unlinked (no parent, no longer the
  // form's top element).
  [[nodiscard]] int SetElemByIndex(uint64_t index, const BmVariant& value) override;
  // Takes the child at position out of the list: its parent link and, when
  // it was the form's top element, the form's link are cleared; the list's
  // reference is released. Callers hold the definition lock.
  void RemoveChildAt(uint64_t position);
  // Whether element is this one or one of its ancestors, so that taking it
  // in as a child would close a cycle. Callers hold the definition lock.
  bool IsSelfOrAncestor(const XmFormElem* element) const;
  // Takes the element out of its parent's list, under that form's lock;
  // nothing without a parent. The caller holds a reference on it.
  void DetachFromParent();
  // The type code stays as it is once the element belongs to a registered
  // form or documents hold elements made from it.
  bool TypeIsFixed();

  // Resets the type-specific settings to the defaults of the type code.
  void SetTypeDefaults();
  // Appends child and keeps the reference the caller hands over. 0 or 5
  // (the caller keeps its reference).
  [[nodiscard]] int AppendChild(XmFormElem* child);
  // The name as text.
  BmStr GetName() const;
  bool IsMultiple() const { return multiplicity == kFormElemMultiple; }
  bool IsMethod() const { return type == kFormElemMethod; }
  // The form the element belongs to: itself when it is a form root, else
  // its nearest ancestor that is an XmForm; null when it has none.
  XmForm* GetForm();
  // This element as an XmForm, or null. (A copy of a form root keeps type
  // 9 but is a plain element.)
  XmForm* AsForm();

  // The element counts of document elements (XmElem) made from this one;
  // see the file comment.
  void AddInstance() {
    if (instances_.fetch_add(1, std::memory_order_relaxed) == 0) AddRef();
  }
  void ReleaseInstance() {
    if (instances_.fetch_sub(1, std::memory_order_acq_rel) == 1) Release();
  }
  bool HasInstances() const { return instances_.load(std::memory_order_acquire) != 0; }

  // --- Lookups (form_elem_paths.cpp) ---
  // The first child with that atom / whose name has those bytes; null when
  // none. Never adds atoms.
  XmFormElem* ChildByAtom(uint64_t atom) const;
  XmFormElem* ChildByName(std::string_view name) const;
  // The first PARAM of a METHOD whose name has those bytes (its index in
  // *index when given); null when none.
  MethodParam* FindMethodParam(std::string_view param_name, uint64_t* index = nullptr) const;
  MethodParam* GetMethodParam(std::string_view param_name) const;
  // Names from the first unnamed ancestor down to this one, joined by ".":
  // "doc.items.item" (the form root is unnamed). Empty for an unnamed one.
  BmStr GetPath() const;
  // The same below the top element: "items.item"; empty for the top.
  BmStr GetPathFromTop() const;
  // An EXPR that is not on demand or an EXPR-INIT here or below (METHODs
  // count only as containers).
  bool HasInitExprs() const;
  // An FT-NAME-EXPR here or below.
  bool HasFtExpr() const;
  // A deep copy under new_parent with one reference in *out (the caller
  // appends it). With flat the copies keep no recursion links; without it
  // a RECURSIVE-ARRAY copy has its inner element relinked to the copied
  // item: 3 when the copy is not shaped for that (one item holding a child
  // of the array's name with one link). 0, 3 or 5; nothing is returned on
  // failure.
  [[nodiscard]] int CloneInto(XmFormElem* new_parent, XmFormElem** out, bool flat) const;
  // On a fresh copy of source (CopyConstruct): replaces each copied child
  // pointer by a deep clone (CloneInto). On failure the children not yet
  // cloned are dropped from the list and the status returned.
  [[nodiscard]] int CloneChildrenOf(const XmFormElem& source, bool flat);
  // Sets again, on this element and every descendant, each attribute that
  // an RWP- reference ties to a parameter valued on holder, reading them as
  // a tag's attributes (ParseElemTag, so flags not named are reset) for the
  // form being loaded. The reader's status.
  [[nodiscard]] int ApplySampleParams(const XmFormElem* holder, XmForm* form);

  // --- Form writer (form_writer.cpp) ---
  // Appends the element and its subtree as form-file XML: one tag per line
  // ending in CR LF, one tab per ancestor, the attributes a client needs to
  // rebuild the tree (types, titles, flags, keys, expressions as source).
  // A form root is written as QARSO-FORM (a UI template by its name) with
  // a USE line per used form. Extra attribute names without "x-" or a
  // prefix get "vesk1:" unless keep_names. Write failures are recorded in
  // the block's status.
  void WriteFormXml(BmBlock* block, bool keep_names);
  void WriteExtraAttrs(BmBlock* block, bool keep_names);

  // --- Form file tags (form_elem_tags.cpp) ---
  // Reads the child tags of the element whose start tag is current and
  // leaves the reader past its end tag: elements (appended in order), and
  // INHERIT, USE, SHARE and AUTO-DOC. On the form root it records the top
  // element. 13 for a mismatched end tag; the first failure otherwise (the
  // elements read before it stay).
  [[nodiscard]] int ParseChildTags(XmTagReader* reader, XmForm* form);
  // Everything of a new element's tag: its attributes by type, its child
  // tags and the checks of PRIMARY-KEY and RECURSIVE-ARRAY.
  [[nodiscard]] int ParseTypedElem(XmTagReader* reader, XmForm* form);
  // INHERIT: copies the children of a base element into this one.
  [[nodiscard]] int ParseInheritTag(XmTagReader* reader, XmForm* form);
  // The declaration of a METHOD from its tag and content; leaves the reader
  // past the tag's element.
  [[nodiscard]] int ParseMethodDecl(XmTagReader* reader, XmForm* form);

  // --- Form file attributes (xm_form_elem_attrs.cpp) ---
  // Reads the common attributes of the reader's current tag onto this
  // element, then the extra attributes and the RWP- references. Every
  // reading applies each attribute's rule for its absence, so reading a
  // second tag clears the flags that default to false and resets the
  // multiplicity. form is the form being loaded (may be this element).
  [[nodiscard]] int ParseElemTag(XmTagReader* reader, XmForm* form);
  // The type-specific attributes of strings, of integers and reals, and of
  // bools, dates and variants.
  [[nodiscard]] int ParseStringAttrs(XmTagReader* reader);
  [[nodiscard]] int ParseNumberAttrs(XmTagReader* reader);
  [[nodiscard]] int ParseSimpleTypeAttrs(XmTagReader* reader);
  // PARAM-<name> declarations of a SAMPLE element.
  [[nodiscard]] int ParseSampleParamDecls(XmTagReader* reader);
  // "optional=...;default=..." into decl; 8 "Invalid param options.".
  [[nodiscard]] static int ParseSampleParamOptions(SampleParamDecl* decl, const BmStr& options);
  // Keeps the attributes meant for other layers (UI, screens, scripts) in
  // extraAttrs. 0 (5 when memory runs out).
  [[nodiscard]] int CollectExtraAttrs(XmTagReader* reader, XmForm* form);
  // RWP-<attribute> pairs into paramRefs. 0 (5 when memory runs out).
  [[nodiscard]] int ParseParamRefAttrs(XmTagReader* reader);

 protected:
  XmFormElem(int32_t type_code, XmFormElem* parent_elem);
  // Clears each child's parent link and releases the child.
  ~XmFormElem() override;

 private:
  // Copies every field of source but the children's references (their
  // pointers are copied) and the parent. 0 or 5.
  [[nodiscard]] int AssignMembers(const XmFormElem& source);
  // Relinks the inner element of a copied recursive array (CloneInto).
  [[nodiscard]] int RelinkRecursion();
  [[nodiscard]] int ParseExprAttr(XmTagReader* reader, const char* attr_name, FormExprRef* field);
  [[nodiscard]] int ParseSecondary();
  [[nodiscard]] int CheckMethodExpr(XmForm* form);
  void ApplyAppDefaults();
  // Appends an element read from a child tag (the reference of creation
  // passes to the list; on failure it is released): the duplicate check,
  // the form's top element, the IDATA companion.
  [[nodiscard]] int AddParsedChild(XmFormElem* elem, XmForm* form);
  // The child tags of a new-style METHOD; and one PARAM or RESULT tag.
  [[nodiscard]] int ParseMethodChildTags(XmTagReader* reader, XmForm* form);
  [[nodiscard]] int ParseMethodParamTag(XmTagReader* reader, XmForm* form, MethodParamArray* params,
                                        bool result);

 protected:
  // A localized text attribute with its "##" segments run; absent keeps
  // the field.
  [[nodiscard]] int ParseLocalizedAttr(XmTagReader* reader, XmForm* form, const char* attr_name,
                                       BmStr* field);

  bool is_form_ = false;  // set by XmForm's constructor

 private:
  std::atomic<uint32_t> instances_{0};
};

// The element at a dotted path below element: "" is element itself; each
// segment names a child ("*" and "" the unnamed one). Null when a segment
// matches no child. Looks names up without adding atoms.
XmFormElem* FindFormElemByPath(XmFormElem* element, std::string_view path);
// The same; raises "Form element is not found: '<path>'" (8) when null.
[[nodiscard]] int GetFormElemByPath(XmFormElem* element, std::string_view path, XmFormElem** out);
// Appends to *out the paths (prefix "." name ...) of the INDEXED non-METHOD
// fields below element, not descending into an indexed field. 0 or 5.
[[nodiscard]] int CollectFormElemPaths(const XmFormElem* element, const BmStr& prefix,
                                       OwnedStrArray* out);
// The form reference of element: its form's URL with the element's path as
// fragment; the empty URL without a form root.
BmUrl GetEnclosingFormUrl(XmFormElem* element);
// An element name: an XML name start (letter, "_", ":"), then also digits,
// "-" and "."; letters beyond ASCII are the code page's: any multi-byte
// character in UTF-8 mode, the Cyrillic letters of windows-1251 otherwise.
// The empty text is not one.
bool IsValidElemName(const BmStr& name);
// A new current error of that status and message (so no frames of an
// earlier error of the same status come with it); answers status.
[[nodiscard]] int RaiseStatusError(int32_t status, const char* message);
// Raises "Invalid element name" with status 3: a name made by a script or
// read from a client that no XML writer could write back (element and
// attribute names follow the same rule). Checked where a name is made.
[[nodiscard]] int RaiseInvalidElemName();
// "string" ... "variant" for 0 to 5, "" for every other code.
const char* FormElemTypeName(int32_t type_code);
// The code of a type name, exact case: "" and "record" give 6; anything
// not in the table raises "Unknown element type" (8).
[[nodiscard]] int ParseFormElemType(std::string_view type_name, int32_t* out);
