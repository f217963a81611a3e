/*
 * Evaluates a parsed query tree to one value by dispatching on the node kind, and turns that value
 * into the result sequence. Evaluate prepares the context's cache fields, the thread's budget and
 * the caller's-text mark before EvalNode walks the tree; the evaluators then call back into
 * EvalNode for their parts. The small helpers convert between the two shapes a value can have,
 * item or sequence, and the typed ones build on EvalSingle. Statuses are passed up unchanged, so
 * each function releases what it holds before returning one. Variables live in the context and are
 * found by name atom.
 */
#include "xquery/xq_eval_context.h"

#include <cstring>
#include <new>
#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "storage/xm_catalog.h"
#include "xdb/xdb_storage.h"
#include "xquery/xq_functions.h"
#include "xquery/xq_paths.h"
#include "xquery/xq_result_cache.h"
#include "xquery/xq_storage_enumerators.h"

XqVariable::~XqVariable() { ReleaseValueObject(value); }

namespace {

bool IsElementObject(BmObject* object) {
  const BmStr name = object->GetClassName();
  // The length is compared first, so memcmp never reads past a shorter name.
  return name.length == 6 && memcmp(name.Text(), "XmElem", 6) == 0;
}

// Whether the evaluation running on this thread is of a caller's text.
thread_local bool evaluating_callers_text = false;

bool IsBlockFileObject(BmObject* object) {
  const BmStr name = object->GetClassName();
  return name.length == 10 && memcmp(name.Text(), "XdbStorage", 10) == 0;
}

}  // namespace

int RaiseXqWithName(const char* before, const BmStr& name, const char* after) {
  return RaiseError(StrConcat(StrConcatText(before, name), BmStr::FromText(after)));
}

bool IsXqElement(const BmVariant& value) {
  return value.kind == kKindObject && value.object != nullptr && IsElementObject(value.object);
}

// value's own value when it is an object (undefined when the object has
// none), with a reference on an object it gives; value is released.
void ReplaceXqObjectByValue(BmVariant* value) {
  if (value->kind != kKindObject) return;
  BmObject* object = value->object;
  BmVariant own;
  if (object == nullptr || object->GetValue(&own) != 0) own.SetUndefined();
  // The reference on the inner object is taken before the outer one is released, since that
  // release may free the owner of the value.
  if (own.kind == kKindObject && own.object != nullptr) own.object->AddRef();
  if (object != nullptr) object->Release();
  *value = std::move(own);
}

bool IsXqItem(const BmVariant& value) {
  // A null object counts as an item, so callers that get false here may use value.object without a
  // null test.
  return value.kind != kKindObject || value.object == nullptr || IsElementObject(value.object);
}

int NextXqValue(BmObject* sequence, uint64_t* position, BmVariant* out) {
  uint64_t next = 0;
  const int status = sequence->GetNext(*position, out, &next);
  // The position moves only on success; after an end or a failure it still names the same place.
  if (status == 0) *position = next;
  return status;
}

int ValueToSequence(const BmVariant& value, BmObject** out) {
  if (!IsXqItem(value)) {
    // A block-file catalog is read block by block by a walk that names
    // the block it cannot read.
    if (IsBlockFileObject(value.object)) {
      auto* walk =
          new (std::nothrow) XqStorageBlocksEnumerator(static_cast<XdbStorage*>(value.object));
      if (walk == nullptr) return 5;
      *out = walk;
      return 0;
    }
    return value.object->GetEnumerator(out);
  }
  JsArray* array = JsArray::CreateWithElement(value);
  if (array == nullptr) return 5;
  *out = array;
  return 0;
}

// Proves there is one value by trying to read a second. For (5) the second read answers 4 and 5 is
// handed out; for (5, 6) it succeeds, so both values are released and the error is raised; for an
// empty array the first read's 4 is the answer.
int RequireSingleItem(const BmVariant& value, BmVariant* out) {
  if (IsXqItem(value)) {
    *out = value;
    if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
    return 0;
  }
  BmObject* enumerator = nullptr;
  if (int status = value.object->GetEnumerator(&enumerator)) return status;
  BmVariant first;
  uint64_t position = 0;
  int status = NextXqValue(enumerator, &position, &first);
  if (status == 0) {
    BmVariant second;
    const int more = NextXqValue(enumerator, &position, &second);
    if (more == 0) {
      ReleaseValueObject(second);
      status = RaiseError("Single element required.");
    } else if (more != 4) {
      // A failure of the second read is reported, so a sequence that breaks after its first value
      // is not taken for a single item.
      status = more;
    }
    if (status == 0) {
      *out = std::move(first);
    } else {
      ReleaseValueObject(first);
    }
  }
  enumerator->Release();
  return status;
}

int SingleItemToString(const BmVariant& value, BmStr* out) {
  BmVariant item;
  if (int status = RequireSingleItem(value, &item)) return status;
  *out = item.ToStr();
  ReleaseValueObject(item);
  return 0;
}

int SingleItemToInteger(const BmVariant& value, int64_t* out) {
  BmVariant item;
  if (int status = RequireSingleItem(value, &item)) return status;
  const int status = item.GetInt64(out);
  ReleaseValueObject(item);
  return status;
}

int AppendXqSequence(XqHeldArray* array, BmObject* enumerator) {
  // An array that reads itself stops at the values it had at the start.
  const uint64_t limit = enumerator == array ? array->Count() : UINT64_MAX;
  uint64_t position = 0;
  for (uint64_t taken = 0; taken < limit; ++taken) {
    BmVariant value;
    const int status = NextXqValue(enumerator, &position, &value);
    if (status == 4) break;
    if (status != 0) return status;
    // Charged before the copy is made, so a sequence over the budget stops here without growing
    // the array further. The value read is released whether or not it was appended.
    int appended = array->Charge(1);
    if (appended == 0) appended = array->AppendCopy(value);
    ReleaseValueObject(value);
    if (appended != 0) return appended;
  }
  return 0;
}

int AppendFlattened(XqHeldArray* array, const BmVariant& value) {
  if (IsXqItem(value)) {
    if (int status = array->Charge(1)) return status;
    return array->AppendCopy(value);
  }
  BmObject* enumerator = nullptr;
  if (int status = ValueToSequence(value, &enumerator)) return status;
  const int status = AppendXqSequence(array, enumerator);
  enumerator->Release();
  return status;
}

// A context made without options inherits the mark of the evaluation running on this thread; one
// made with options starts unmarked, and its maker sets callerQuery when needed.
XqEvalContext::XqEvalContext() : callerQuery(evaluating_callers_text) {}

XqEvalContext::XqEvalContext(const XqQueryOptions& query_options) : options(query_options) {}

XqEvalContext::~XqEvalContext() = default;

int XqEvalContext::Evaluate(const BmStr& text, XqNode* root, BmObject** out) {
  auto lookup = GetXqResultCacheHooks().lookup;
  // A cache hit returns before any state or budget is set up. A marked text skips the lookup and
  // always goes through the tree check below.
  if (!callerQuery && lookup != nullptr && lookup(text, out)) return 0;
  cacheKey = text;
  startTicks = XqTicks();
  auto drop_count = GetXqResultCacheHooks().drop_count;
  // Taken before evaluation starts and handed to store with the result, so the cache can tell
  // whether entries were dropped in between.
  dropsAtStart = drop_count != nullptr ? drop_count() : 0;
  ftIndex = nullptr;
  cacheTag = 0;
  resolveBlocks = 0;
  cacheable = 0;
  madeNames = 0;
  // Lives until Evaluate returns, so a nested evaluation charges its own budget and this one comes
  // back afterwards.
  XqBudgetScope budget;
  // The caller's text meets its zone's rows before the planner or a SQL
  // translation may answer one without calling it.
  if (callerQuery) {
    if (int status = CheckCallerQueryTree(root)) return status;
  }
  // Sets the thread's mark for the length of the walk, so contexts made during it inherit the
  // right value. The destructor restores the previous mark on every return, including the early
  // ones; an unmarked query nested in a marked one therefore clears it only for its own duration.
  struct TextMark {
    bool previous = evaluating_callers_text;
    explicit TextMark(bool callers) { evaluating_callers_text = callers; }
    ~TextMark() { evaluating_callers_text = previous; }
  } mark(callerQuery);
  BmVariant value;
  if (int status = EvalNode(root, nullptr, &value)) return status;
  BmObject* result = nullptr;
  if (!IsXqItem(value)) {
    result = value.object;  // the value's reference passes to the caller
  } else {
    result = JsArray::CreateWithElement(value);
    ReleaseValueObject(value);
    if (result == nullptr) return 5;
  }
  OfferResult(text, result);
  *out = result;
  return 0;
}

void XqEvalContext::OfferResult(const BmStr& text, BmObject* result) {
  auto store = GetXqResultCacheHooks().store;
  // Evaluate resets cacheable to 0, so a result is offered only when something in the walk set it.
  // Results quicker than kXqCacheMinMilliseconds, or without direct access, are not stored.
  if (store == nullptr || !cacheable || text.length == 0) return;
  if (XqTicks() - startTicks < kXqCacheMinMilliseconds) return;
  if (result->HasDirectAccess()) store(text, cacheTag, result, dropsAtStart);
}

int XqEvalContext::EvalNode(XqNode* node, XmElem* context, BmVariant* out) {
  if (node == nullptr) return 3;  // a part the tree lacks, never a crash
  switch (node->kind) {
    case kXqSequence:
      return EvalSequenceNode(node, context, out);
    case kXqCatalogFlwor:
      return EvalCatalogFlwor(node, context, out);
    // Only the chosen branch is evaluated, so a failure in the other one never surfaces. A missing
    // branch answers 3.
    case kXqIf: {
      bool condition = false;
      if (int status = EvalBoolean(node->condition.get(), context, &condition)) return status;
      XqNode* branch = condition ? node->left.get() : node->right.get();
      if (branch == nullptr) return 3;
      return EvalNode(branch, context, out);
    }
    case kXqCompare:
      return EvalCompare(node, context, out);
    case kXqRange:
      return EvalRange(node, context, out);
    case kXqOperator:
      return EvalOperator(node, context, out);
    case kXqVarRef:
      return EvalVarRef(node, out);
    case kXqLiteral:
      *out = node->value;
      return 0;
    case kXqIdSetTest:
      return EvalIdSetTest(node, out);
    // A FLWOR nested in a loop passes here once for each evaluation and writes the line each time.
    case kXqFlwor: {
      // Every in-memory FLWOR is announced: the planner could not answer it.
      const BmStr line = StrConcatText("WARNING: XQuery cannot be optimized: ", cacheKey);
      WriteLogLine("", QueryTextAsLogLine(line).Text(), 255);
      return EvalFlwor(node, context, out);
    }
    case kXqSome:
      return EvalSome(node, context, out);
    case kXqEvery:
      return EvalEvery(node, context, out);
    case kXqPath:
      return EvalPath(node, context, out);
    case kXqRecordPath:
      return EvalRecordPath(node, context, out);
    case kXqStep:
    case kXqRecordStep:
      return XqEvalStepNode(node, context, out);
    case kXqAttributeCtor:
      return EvalAttributeCtor(node, context, out);
    case kXqCall:
      return EvalCall(node, context, out);
    default:
      // Element constructors are never evaluated.
      return 3;
  }
}

// Nested sequences are flattened: (1, (2, 3)) gives an array of three values. When an item fails,
// releasing the array drops what was gathered so far along with its charge.
int XqEvalContext::EvalSequenceNode(XqNode* node, XmElem* context, BmVariant* out) {
  XqHeldArray* array = XqHeldArray::New();
  if (array == nullptr) return 5;
  for (XqNodePtr& item : node->items) {
    BmVariant value;
    int status = EvalNode(item.get(), context, &value);
    if (status == 0) status = AppendFlattened(array, value);
    ReleaseValueObject(value);
    if (status != 0) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

XqVariable* XqEvalContext::FindVariable(uint64_t name) const {
  for (const std::unique_ptr<XqVariable>& variable : variables) {
    if (variable->name == name) return variable.get();
  }
  return nullptr;
}

int XqEvalContext::EvalVarRef(XqNode* node, BmVariant* out) {
  XqVariable* variable = FindVariable(node->varName);
  if (variable == nullptr) return RaiseXqWithName("$", node->NameText(node->varName), " : undeclared variable.");
  *out = variable->value;
  // The variable keeps its own reference, so the receiver needs a second one to release.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

// Tests the variable's record id against the node's prepared id set. An undeclared variable
// answers 4 without a message, unlike EvalVarRef, and a value that is not an element answers 3.
int XqEvalContext::EvalIdSetTest(XqNode* node, BmVariant* out) {
  XqVariable* variable = FindVariable(node->varName);
  if (variable == nullptr) return 4;
  const BmVariant& value = variable->value;
  if (value.kind != kKindObject || value.object == nullptr || !IsElementObject(value.object)) {
    return 3;
  }
  const int64_t id = GetRecordId(static_cast<XmElem*>(value.object));
  out->SetBool(node->idSet.FindId(node->idSetOrder, static_cast<uint64_t>(id)) != nullptr);
  return 0;
}

// The pointer handed out stays valid as variables grows, because the vector holds owners and not
// the variables themselves. It dangles once TruncateVariables drops the variable. Refusing a name
// already in scope keeps FindVariable's first match the only one.
int XqEvalContext::DeclareVariable(uint64_t name, XqVariable** out, const BmStr& text) {
  if (FindVariable(name) != nullptr)
    return RaiseXqWithName("Variable $", XqNameText(name, text), " already declared.");
  auto variable = std::make_unique<XqVariable>();
  variable->name = name;
  *out = variable.get();
  variables.push_back(std::move(variable));
  return 0;
}

void XqEvalContext::TruncateVariables(size_t length) {
  // With five variables, a length of 2 frees the last three. The test matters for a longer length:
  // resize would then add null entries, which FindVariable would dereference.
  if (variables.size() > length) variables.resize(length);
}

int XqEvalContext::EvalSequence(XqNode* node, XmElem* context, BmObject** out) {
  BmVariant value;
  if (int status = EvalNode(node, context, &value)) return status;
  const int status = ValueToSequence(value, out);
  // The sequence in *out carries its own reference, so the evaluated value can be released on
  // success and failure alike.
  ReleaseValueObject(value);
  return status;
}

int XqEvalContext::EvalSingle(XqNode* node, XmElem* context, BmVariant* out) {
  BmVariant value;
  if (int status = EvalNode(node, context, &value)) return status;
  const int status = RequireSingleItem(value, out);
  ReleaseValueObject(value);
  return status;
}

// Unlike EvalSingle, an element does not come out as itself but as its own value, undefined when
// it has none.
int XqEvalContext::EvalAtomic(XqNode* node, XmElem* context, BmVariant* out) {
  if (int status = EvalSingle(node, context, out)) return status;
  ReplaceXqObjectByValue(out);
  return 0;
}

int XqEvalContext::EvalString(XqNode* node, XmElem* context, BmStr* out) {
  BmVariant value;
  if (int status = EvalSingle(node, context, &value)) return status;
  *out = value.ToStr();
  ReleaseValueObject(value);
  return 0;
}

int XqEvalContext::EvalInteger(XqNode* node, XmElem* context, int64_t* out) {
  BmVariant value;
  if (int status = EvalSingle(node, context, &value)) return status;
  const int status = value.GetInt64(out);
  ReleaseValueObject(value);
  return status;
}

// An empty array is not false here: EvalSingle passes on its 4 as a status, and an if with such a
// condition evaluates neither branch.
int XqEvalContext::EvalBoolean(XqNode* node, XmElem* context, bool* out) {
  BmVariant value;
  if (int status = EvalSingle(node, context, &value)) return status;
  const int status = value.ToBool(out);
  ReleaseValueObject(value);
  return status;
}
