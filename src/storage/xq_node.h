// The parsed XQuery: a tree of XqNode records, one record type for every
// kind, a field a kind does not use left empty. The parser builds it, the
// constant folding and the catalog binding change it once, the planner adds
// id-set tests, the SQL translation replaces a catalog FLWOR's where and
// order by what it leaves for memory, and the evaluator walks it.
//
// Ownership: a node owns every node it links to (unique pointers, never
// shared between two parents), so dropping the root frees the query;
// `catalog` is borrowed from its database. A tree is used by one thread at
// a time. Names of tags, steps, functions and variables are atoms of the
// member name table when the table knows them; a query never adds to it (see
// kXqLocalNameBase).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/index_entry.h"
#include "storage/xq_query_options.h"

class XmCatalog;

enum XqNodeKind : int32_t {
  kXqSequence = 0,       // items; none: the empty sequence
  kXqFlwor = 1,          // clauses, where, orderSpecs, left = return
  kXqCatalogFlwor = 2,   // a FLWOR bound to its catalog, plus catalog and fieldNames
  kXqSome = 3,           // varName, inExpr, where = test
  kXqEvery = 4,          // as some
  kXqIf = 5,             // condition, left = then, right = else
  kXqCompare = 6,        // left, right, cmpOp
  kXqRange = 7,          // left = from, right = to
  kXqOperator = 8,       // op; left, right; items for or/and; left alone for not
  kXqElementCtor = 9,    // tagName or nameExpr; left = content
  kXqAttributeCtor = 10, // tagName or nameExpr; attrText or valueExpr
  kXqPath = 11,          // left = context, right = step or expression per item
  kXqRecordPath = 12,    // a path over catalog records
  kXqStep = 13,          // axis, testKind, testName or testPattern
  kXqRecordStep = 14,    // a step over catalog records
  kXqCall = 15,          // funcName, args
  kXqVarRef = 16,        // varName
  kXqLiteral = 17,       // value
  kXqIdSetTest = 18,     // varName, idSet, idSetOrder
};

enum XqOp : uint32_t {
  kXqOr = 0,
  kXqAnd = 1,
  kXqAdd = 2,
  kXqSubtract = 3,
  kXqMultiply = 4,
  kXqDiv = 5,
  kXqIDiv = 6,
  kXqMod = 7,
  kXqConcat = 8,
  kXqUnion = 9,
  kXqIntersect = 10,
  kXqExcept = 11,
  kXqNot = 12,
};

// Comparison codes (cmpOp): 0 "=", 1 "!=", 2 "<", 3 "<=", 4 ">", 5 ">=",
// 8 "<<", 9 ">>". The first six are the value comparisons.
inline constexpr uint32_t kXqValueCompareCount = 6;
inline constexpr uint32_t kXqBefore = 8;
inline constexpr uint32_t kXqAfter = 9;

enum XqAxis : int32_t {
  kXqAxisSelf = 0,
  kXqAxisChild = 1,
  kXqAxisDescendant = 2,
  kXqAxisDescendantOrSelf = 3,
  kXqAxisParent = 4,
  kXqAxisAttribute = 5,
};

// Name tests of a step.
enum XqTestKind : int32_t {
  kXqTestNone = 0,     // every node on the axis
  kXqTestName = 1,     // testName
  kXqTestPattern = 2,  // testPattern (holds '*')
};

// Query texts come from outside and atoms are never removed, so the parser
// only looks names up. A tag, step, function or variable name the
// member-name table lacks gets an id numbered within its query from this
// base: the same text the same id in one query, never an atom, so it
// matches no element, field, catalog or built-in. The node (or clause)
// keeps the text of such a name for messages and for constructors, which
// make their names when they run.
inline constexpr uint64_t kXqLocalNameBase = uint64_t{1} << 62;
inline bool IsXqLocalName(uint64_t name) { return name >= kXqLocalNameBase && name != UINT64_MAX; }

// The text of name: text for a query-local id, else the atom's name.
BmStr XqNameText(uint64_t name, const BmStr& text);

struct XqNode;
using XqNodePtr = std::unique_ptr<XqNode>;

// One for or let clause of a FLWOR.
struct XqClause {
  uint8_t isLet = 0;
  uint64_t var = 0;
  uint64_t posVar = 0;  // the "at" variable of a for clause; 0: none
  XqNodePtr source;     // the "in" or ":=" expression
  BmStr varText{};      // the texts of var and posVar
  BmStr posVarText{};
};

struct XqOrderSpec {
  XqNodePtr key;
  uint8_t ascending = 1;
};

struct XqNode {
  int32_t kind = kXqSequence;
  XqNodePtr left;
  XqNodePtr right;
  std::vector<XqNodePtr> items;
  std::vector<XqClause> clauses;
  XqNodePtr where;
  std::vector<XqOrderSpec> orderSpecs;
  uint64_t varName = 0;
  XqNodePtr inExpr;
  XqNodePtr condition;
  uint32_t op = 0;
  uint32_t cmpOp = 0;
  uint64_t tagName = 0;
  XqNodePtr nameExpr;
  BmStr attrText;
  XqNodePtr valueExpr;
  int32_t axis = kXqAxisChild;
  int32_t testKind = kXqTestNone;
  uint64_t testName = 0;
  BmStr testPattern;
  uint64_t funcName = 0;
  // The text of this node's varName, testName, funcName or tagName when
  // that is a query-local id.
  BmStr nameText;
  std::vector<XqNodePtr> args;
  BmVariant value;                // literals own their text
  XmCatalog* catalog = nullptr;   // catalog FLWOR: borrowed from its database
  std::vector<uint64_t> fieldNames;
  IndexEntryArray idSet;
  uint32_t idSetOrder = kIndexEntriesUnordered;

  XqNode() = default;
  explicit XqNode(int32_t node_kind) : kind(node_kind) {}
  XqNode(const XqNode&) = delete;
  XqNode& operator=(const XqNode&) = delete;
  // Frees the subtree without recursion.
  ~XqNode();

  // visit(XqNodePtr&) for every link, set or not, in the visiting order:
  // left, right, clause sources, items, inExpr, where, order keys,
  // condition, nameExpr, valueExpr, args.
  template <typename Visit>
  void ForEachLink(Visit&& visit) {
    visit(left);
    visit(right);
    for (XqClause& clause : clauses) visit(clause.source);
    for (XqNodePtr& item : items) visit(item);
    visit(inExpr);
    visit(where);
    for (XqOrderSpec& spec : orderSpecs) visit(spec.key);
    visit(condition);
    visit(nameExpr);
    visit(valueExpr);
    for (XqNodePtr& arg : args) visit(arg);
  }

  // A deep copy: the same catalog pointer and atoms, every linked node,
  // string and list duplicated. Null when memory runs out.
  [[nodiscard]] XqNodePtr Clone() const;
  // Content of an element constructor: the first child becomes left, a
  // further one turns left into a sequence (an existing sequence grows).
  void AddContent(XqNodePtr child);
  // Paths and steps of the subtree become record paths and steps.
  void MarkRecordPaths();
  // true(), false(), null() and date('text') with a text the date parser
  // reads become literals; other nodes are visited below.
  void FoldConstants();

  // Whether this FLWOR iterates one catalog: one for clause over a bare
  // name that find_catalog knows, returning the record variable itself or
  // its Fields('a', ...) with string literals only (their atoms go to
  // fieldNames in argument order; they may be filled on a false answer).
  // The finder comes from the caller, which knows the current application.
  bool BindForCatalog(XmCatalog* (*find_catalog)(uint64_t name), XmCatalog** out);

  // The text of name, one of this node's name fields.
  [[nodiscard]] BmStr NameText(uint64_t name) const;

  // An "=" comparison of $r/F with $outer/id, in either order (F one child
  // step of the range variable r, record paths); gives F's atom.
  static bool IsKeyEqualityTest(const XqNode* condition, uint64_t range_variable,
                                uint64_t outer_variable, uint64_t* field);
};

// What the planner hands to a storage provider's XQuery operation.
struct XQueryRequest {
  BmStr text;
  XqNode* flwor = nullptr;  // changed in place: its rest condition and order
  XqQueryOptions options;
};
