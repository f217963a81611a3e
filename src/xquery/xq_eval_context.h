// XqEvalContext: one evaluation of a parsed query on one thread.
//
// Every node evaluates to one BmVariant. An item is a non-object value or
// an element (class name "XmElem"); any other object is a sequence, read
// only through GetEnumerator, GetNext and GetSize. The sequences built here
// are JsArrays. An object value handed out by an evaluator carries one
// reference for its receiver.
//
// Paths and steps are in xq_paths.cpp, FLWORs and quantifiers in
// xq_flwor.cpp, calls and the built-in functions in xq_functions.cpp; an
// element constructor is never evaluated (3).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "sql/sql_xq_translation.h"
#include "storage/xq_node.h"
#include "storage/xq_query_options.h"
#include "xquery/xq_eval_budget.h"

class BmObject;
class JsArray;
class XmElem;

// One query variable; holds one reference on an object value.
struct XqVariable {
  uint64_t name = 0;  // atom of the member name table
  BmVariant value;

  XqVariable() = default;
  XqVariable(const XqVariable&) = delete;
  XqVariable& operator=(const XqVariable&) = delete;
  ~XqVariable();
};

class XqEvalContext {
 public:
  BmStr cacheKey;  // the query text: the result cache's key
  XqQueryOptions options;
  uint64_t startTicks = 0;
  uint64_t dropsAtStart = 0;  // the result cache's drop count when evaluation began
  uint32_t madeNames = 0;     // names this evaluation added to the member-name table
  std::vector<std::unique_ptr<XqVariable>> variables;  // in scope, oldest first
  void* ftIndex = nullptr;  // not owned: the first doc-contains database's index
  BmStr ftQuery;
  std::vector<uint64_t> ftIds;
  uint64_t cacheTag = 0;  // atom of the top element of the catalog read
  uint8_t resolveBlocks = 0;
  uint8_t cacheable = 0;
  std::vector<SqlJoin> sqlParts;
  // The text came from a caller in a restricted zone (a client's query):
  // its catalog-naming built-ins answer to the caller's zone
  // (xq_functions.h), and no result of another caller's evaluation is
  // reused. A context made while such a text is being evaluated on this
  // thread (the inner query of a join, a hierarchy walk that evaluates the
  // where as its records are read) evaluates the same text and takes the
  // mark; a query of the application's own (ExecXQueryLocal, from a
  // form's METHOD) does not.
  bool callerQuery = false;

  XqEvalContext();
  explicit XqEvalContext(const XqQueryOptions& query_options);
  XqEvalContext(const XqEvalContext&) = delete;
  XqEvalContext& operator=(const XqEvalContext&) = delete;
  virtual ~XqEvalContext();

  // Whether id is among the documents the database's own full-text index
  // finds for query. One database and query per evaluation: the ids are
  // kept, and another database or query gives 3. 2 when the database has
  // no index of its own; "Invalid query" (8) with "FT-V2" on for any
  // database but "trash".
  [[nodiscard]] int FtContainsId(const BmStr& db_name, int64_t id, const BmStr& query, bool* out);

  // The result of root as a sequence object (one reference): a cached one
  // for the same text, else a fresh evaluation, offered to the cache when
  // it was slow and the catalog planner allowed it.
  [[nodiscard]] int Evaluate(const BmStr& text, XqNode* root, BmObject** out);
  [[nodiscard]] int EvalNode(XqNode* node, XmElem* context, BmVariant* out);

  // The helpers of every node evaluator.
  [[nodiscard]] int EvalSequence(XqNode* node, XmElem* context, BmObject** out);
  [[nodiscard]] int EvalSingle(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalAtomic(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalString(XqNode* node, XmElem* context, BmStr* out);
  [[nodiscard]] int EvalInteger(XqNode* node, XmElem* context, int64_t* out);
  [[nodiscard]] int EvalBoolean(XqNode* node, XmElem* context, bool* out);

  // A new variable of value undefined, owned by variables. "Variable $x
  // already declared." when any variable in scope has that name.
  // text: the variable's text for the message of a second declaration.
  [[nodiscard]] int DeclareVariable(uint64_t name, XqVariable** out, const BmStr& text = BmStr());
  // Back to the first length variables; the dropped ones are freed.
  void TruncateVariables(size_t length);

  // Operators and comparisons (xq_operators.cpp).
  [[nodiscard]] int EvalCompare(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalRange(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalOperator(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalUnion(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalIntersect(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalExcept(XqNode* node, XmElem* context, BmVariant* out);

  // Paths, steps and attribute constructors (xq_paths.cpp).
  [[nodiscard]] int EvalPath(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalRecordPath(XqNode* node, XmElem* context, BmVariant* out);
  // step evaluated on each element items yields (items released): one
  // array of the results, flattened or as they come.
  [[nodiscard]] int MapPathStep(XqNode* step, BmObject* items, bool flatten, BmVariant* out);
  [[nodiscard]] int EvalAttributeCtor(XqNode* node, XmElem* context, BmVariant* out);

  // FLWORs and quantifiers over values in memory (xq_flwor.cpp).
  [[nodiscard]] int EvalFlwor(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalSome(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalEvery(XqNode* node, XmElem* context, BmVariant* out);
  // A some over a catalog inside a catalog query, asked of the catalog
  // planner: 1 when it does not apply, else the status of that query.
  [[nodiscard]] int TryCatalogSemiJoin(XqNode* node, BmVariant* out);
  // Replaces the outer side of a `$y/f = $x/g` test (or of the first such
  // test of an and) by its current value.
  bool PrepareSemiJoinCondition(XqNode* test, XqNode* quantifier);

  // A call: a METHOD of the context element's form, else a built-in
  // (xq_functions.cpp).
  [[nodiscard]] int EvalCall(XqNode* node, XmElem* context, BmVariant* out);

 protected:
  // A FLWOR bound to its catalog, answered by the catalog planner
  // (xq_catalog_planner.cpp); virtual so tests can watch what reaches it.
  [[nodiscard]] virtual int EvalCatalogFlwor(XqNode* node, XmElem* context, BmVariant* out);

 private:
  [[nodiscard]] int EvalSequenceNode(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalVarRef(XqNode* node, BmVariant* out);
  [[nodiscard]] int EvalIdSetTest(XqNode* node, BmVariant* out);
  [[nodiscard]] int EvalArithmetic(XqNode* node, XmElem* context, BmVariant* out);
  [[nodiscard]] int EvalLogical(XqNode* node, XmElem* context, bool stop_at, BmVariant* out);
  [[nodiscard]] int EvalSetFilter(XqNode* node, XmElem* context, bool keep_common, BmVariant* out);
  [[nodiscard]] int EvalQuantifier(XqNode* node, XmElem* context, bool every, BmVariant* out);
  [[nodiscard]] int DeclareFlworVariables(XqNode* node, std::vector<XqVariable*>& vars,
                                          std::vector<XqVariable*>& positions);
  [[nodiscard]] int EvalFlworClauses(XqNode* node, XmElem* context, std::vector<XqVariable*>& vars,
                                     std::vector<BmVariant>& current, void* rows);
  XqVariable* FindVariable(uint64_t name) const;
  void OfferResult(const BmStr& text, BmObject* result);
};

// Whether value is an item: not an object, or an element.
bool IsXqItem(const BmVariant& value);
// Whether value is an element object (class name "XmElem").
bool IsXqElement(const BmVariant& value);
// Raises before + name + after (status 8).
[[nodiscard]] int RaiseXqWithName(const char* before, const BmStr& name, const char* after);
// An object value is replaced by its own value (undefined when it has
// none); the object's reference is released.
void ReplaceXqObjectByValue(BmVariant* value);
// The sequence of value (one reference): its enumerator when value is a
// sequence, else a new one-item array.
[[nodiscard]] int ValueToSequence(const BmVariant& value, BmObject** out);
// The one value of value (an object with one reference): an item itself, or
// the only value of a sequence. An empty sequence answers the status of
// its end (4 for an array); two values "Single element required.".
[[nodiscard]] int RequireSingleItem(const BmVariant& value, BmVariant* out);
[[nodiscard]] int SingleItemToString(const BmVariant& value, BmStr* out);
[[nodiscard]] int SingleItemToInteger(const BmVariant& value, int64_t* out);
// A sequence value's values one by one, anything else as one copy, each
// charged to array.
[[nodiscard]] int AppendFlattened(XqHeldArray* array, const BmVariant& value);
// Every value of the enumerator (which stays the caller's) appended to
// array and charged to it.
[[nodiscard]] int AppendXqSequence(XqHeldArray* array, BmObject* enumerator);
// The walk of every sequence loop: 0 with the value at *position (one
// reference) and *position moved on, 4 at the end. Any other status is a
// failure of the sequence, never its end: a record that cannot be read
// fails the query instead of cutting its answer short.
[[nodiscard]] int NextXqValue(BmObject* sequence, uint64_t* position, BmVariant* out);
