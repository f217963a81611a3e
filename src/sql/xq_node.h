// The least form of the XQuery engine's expression tree that the SQL
// translation reads: node kinds, operands, steps, calls, literals,
// variables and the catalog-bound FLWOR with its where condition, order
// keys and field list; the run options a provider gets, and the request
// that the planner hands to a storage's XQuery operation.
//
// The XQuery engine is not built yet: tests build trees with small
// builders. Its issue completes these types (and moves them beside the
// engine); until then a node owns its children through unique pointers
// and is changed only by the thread that runs its query.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class XmCatalog;

enum XqNodeKind : int32_t {
  kXqSequence = 0,
  kXqFlwor = 2,  // catalog-bound
  kXqSome = 3,
  kXqCompare = 6,
  kXqAndOr = 8,
  kXqPath = 12,
  kXqStep = 14,
  kXqCall = 15,
  kXqVarRef = 16,
  kXqLiteral = 17,
};

// Comparison operators: 0 "=", 1 "!=", 2 "<", 3 "<=", 4 ">", 5 ">=".
inline constexpr int32_t kXqOpCount = 6;

struct XqNode;
using XqNodePtr = std::unique_ptr<XqNode>;

struct XqOrderEntry {
  XqNodePtr expr;
  bool ascending = true;
};

struct XqNode {
  int32_t kind = kXqSequence;
  XqNodePtr left;                   // comparison, path (the part before the step)
  XqNodePtr right;                  // comparison, path (the step)
  std::vector<XqNodePtr> operands;  // and/or operands, call arguments, sequence items
  int32_t op = 0;                   // comparison
  bool andFlag = true;              // and/or: true for and
  int32_t axis = 1;                 // step: 1 child
  int32_t testKind = 1;             // step: 1 name test
  uint64_t name = 0;                // step name, call name
  BmVariant value;                  // literal (strings own their text)
  uint64_t variable = 0;            // variable reference; some: range variable; FLWOR: for variable
  XqNodePtr source;                 // some
  XqNodePtr condition;              // some
  XmCatalog* catalog = nullptr;     // FLWOR: the bound catalog, not owned
  XqNodePtr where;                  // FLWOR, replaceable
  std::vector<XqOrderEntry> order;  // FLWOR
  std::vector<uint64_t> fields;     // FLWOR: Fields(...) of the return; empty: whole records

  // A deep copy.
  XqNodePtr Clone() const;
  // An "=" comparison of $r/F with $outer/id, in either order (F one child
  // step of the range variable r); gives F's atom.
  static bool IsKeyEqualityTest(const XqNode* condition, uint64_t range_variable,
                                uint64_t outer_variable, uint64_t* field);
};

// The options a provider runs a query with.
struct XqRunOptions {
  uint8_t noPaging = 0;      // lookups by id
  uint64_t startPos = 0;     // not 0: the caller starts further on
  uint64_t rowsPerPage = 0;  // 0: the provider's page size
};

// What the planner hands to XmStorageProvider::XQuery.
struct XQueryRequest {
  BmStr text;
  XqNode* flwor = nullptr;  // changed in place: its rest condition and order
  XqRunOptions options;
};
