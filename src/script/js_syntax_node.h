// JsSyntaxNode: a parsed script as a tree of nodes.
//
// A tree is built once by the parser and afterwards only read; any number
// of threads may walk one tree at the same time. A node owns every node,
// list and record reachable from its fields, except the class declaration
// of a class node, of which it holds one reference. Name atoms are those of
// the member-name table and are not owned.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/t_array.h"
#include "script/js_environment.h"
#include "script/js_type_decl.h"

class BmObject;
class JsEnvironment;
class JsFuncObject;
class JsObject;
class JsSyntaxNode;
class OwnedArgs;
struct JsCode;
struct JsCodeFrame;
struct JsCompiledCode;
struct JsReference;

// Kinds 0 to 13 are statements, 14 to 25 expressions. The numbers are
// compared (printing wraps operands by kind) and must not change.
enum JsNodeKind : int32_t {
  kNodeStatementList = 0,  // items
  kNodeVar = 1,            // declarations
  kNodeIf = 2,             // expr condition, left then, right else or null
  kNodeSwitch = 3,         // expr discriminant, items, caseLabels, default
  kNodeFor = 4,            // left init, expr condition, right step, body
  kNodeForIn = 5,          // expr atom of the variable, right collection, body
  kNodeWhile = 6,          // expr condition, body
  kNodeDoWhile = 7,        // body, expr condition
  kNodeWith = 8,           // expr object, body
  kNodeTry = 9,            // body, expr atom of catch variable, left catch, right finally
  kNodeBreak = 10,
  kNodeContinue = 11,
  kNodeReturn = 12,          // expr value or null
  kNodeThrow = 13,           // expr value
  kNodeComma = 14,           // items (two or more)
  kNodeAssign = 15,          // left path, right value
  kNodeCompoundAssign = 16,  // left path, expr operator 2..12, right value
  kNodeConditional = 17,     // expr condition, left, right
  kNodeOperator = 18,        // expr operator code; operands by code
  kNodeComparison = 19,      // expr comparison code, left, right
  kNodeFunction = 20,        // funcName, params, resultType, body
  kNodeClass = 21,           // expr class declaration (one reference)
  kNodeArray = 22,           // items
  kNodeObject = 23,          // members
  kNodeLiteral = 24,         // value
  kNodePath = 25,            // path
};

struct JsVarDecl {
  uint64_t name = 0;
  JsSyntaxNode* init = nullptr;  // null without initialiser
};

struct JsMemberPair {
  JsSyntaxNode* key = nullptr;
  JsSyntaxNode* value = nullptr;
};

struct JsCaseLabel {
  BmVariant value;
  uint64_t index = 0;  // position in items of the first statement after it
};

enum JsPathElemKind : int32_t { kPathName = 0, kPathCall = 1, kPathIndex = 2 };

struct JsPathElem {
  int32_t elemKind = kPathName;
  uint64_t name = 0;              // name and call elements
  TArray<JsSyntaxNode*> args;     // call elements
  JsSyntaxNode* index = nullptr;  // index elements
};

class JsSyntaxNode {
 public:
  int32_t kind = kNodeStatementList;
  JsSourcePos pos;
  TArray<JsSyntaxNode*> items;
  TArray<JsVarDecl*> declarations;
  TArray<JsMemberPair*> members;
  uint64_t funcName = 0;
  TArray<JsParamDecl*> params;
  JsTypeDecl resultType;
  TArray<JsCaseLabel*> caseLabels;
  uint8_t hasDefault = 0;
  uint64_t defaultIndex = 0;
  TArray<JsPathElem*> path;
  BmVariant value;
  // One slot read by kind: a node (condition, discriminant, subject, value;
  // kinds 2, 3, 4, 6, 7, 8, 12, 13, 17), an operator or comparison code
  // (16, 18, 19), a variable atom (5, 9) or the class declaration (21).
  union Expr {
    JsSyntaxNode* node;
    int64_t code;
    uint64_t atom;
    BmObject* classDecl;
  } expr{nullptr};
  JsSyntaxNode* body = nullptr;
  JsSyntaxNode* left = nullptr;
  JsSyntaxNode* right = nullptr;

  JsSyntaxNode() = default;
  JsSyntaxNode(int32_t node_kind, JsSourcePos position) : kind(node_kind), pos(position) {}
  JsSyntaxNode(const JsSyntaxNode&) = delete;
  JsSyntaxNode& operator=(const JsSyntaxNode&) = delete;
  ~JsSyntaxNode() { FreeContents(); }

  // Frees everything the node owns; the node is then empty of its kind.
  void FreeContents();
  // FreeContents and the node itself; null is ignored.
  static void Delete(JsSyntaxNode* node) { delete node; }

  // Whether the expr slot holds a node for this kind.
  bool ExprIsNode() const;

  // The position as message text and one line feed; empty without source.
  BmStr GetPositionText() const;

  // The tree as one line of source text that reads back to an equal tree.
  BmStr ToSourceText() const;

  // --- Running a tree (js_run.cpp). env is the caller's environment (may
  // be null). Each returns 0, or the failure's status with its message and
  // call-stack frames in the thread's current error; on failure the out
  // value is not written. Running never changes the tree, so any number of
  // threads may run one tree at once, each in its own environment.

  // A statement tree runs in a new environment under env (declared names
  // vanish with it); the result is the value of a top-level return, else
  // undefined. An expression tree is evaluated in env itself. An object
  // result carries one reference for the caller.
  [[nodiscard]] int Run(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int RunDiscardResult(JsEnvironment* env) const;
  // An object result is replaced by its own value (undefined without one).
  [[nodiscard]] int RunToScalar(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int RunToStr(JsEnvironment* env, BmStr* result) const;
  // undefined, a bool, "0" or "1"; another text 3, another kind raises
  // "Value is not boolean".
  [[nodiscard]] int RunToBool(JsEnvironment* env, bool* result) const;
  // The object with one reference for the caller; any other value raises
  // "Code does not return an object". The Opt form gives null for undefined.
  [[nodiscard]] int RunToObject(JsEnvironment* env, BmObject** result) const;
  [[nodiscard]] int RunToOptObject(JsEnvironment* env, BmObject** result) const;
  // An expression evaluated directly in env (no new environment, no
  // recursion guard), reduced to a scalar or to text.
  [[nodiscard]] int EvalToScalar(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalToStr(JsEnvironment* env, BmStr* result) const;

  // --- Statements (js_exec_statement.cpp). break, continue and return
  // leave their effect in env->completion, not in the status. A statement
  // list runs in its compiled form (js_code.h), made on its first run.
  [[nodiscard]] int ExecStatement(JsEnvironment* env) const;

  // --- Expressions (js_eval_expression.cpp, js_eval_path.cpp). *result is
  // overwritten; an object in it carries one reference for the caller.
  [[nodiscard]] int EvalExpression(JsEnvironment* env, BmVariant* result) const;
  // A condition's truth: the node's value, IsTrue. Comparisons of plain
  // operands are answered without making the bool value.
  [[nodiscard]] int EvalTruth(JsEnvironment* env, bool* truth) const;
  // Resolves a reference path. With optional set, a first name found
  // nowhere gives 3 and raises nothing.
  [[nodiscard]] int ResolvePath(JsEnvironment* env, bool optional, JsReference* ref) const;
  [[nodiscard]] int EvalPath(JsEnvironment* env, BmVariant* result) const;
  // Calls function as this call node: natives with env as the caller's
  // environment, script functions in a new environment under env.
  [[nodiscard]] int CallFuncObject(JsFuncObject* function, JsArgList* args, JsEnvironment* env,
                                   BmVariant* result) const;

 private:
  friend struct JsCodeAccess;

  // ExecStatement on the tree itself, never the compiled form.
  [[nodiscard]] int ExecTree(JsEnvironment* env) const;
  [[nodiscard]] int ExecList(JsEnvironment* env) const;
  // ExecStatement, with an expression evaluated directly (loop bodies and
  // steps are mostly expressions).
  [[nodiscard]] int ExecExpressionOrStatement(JsEnvironment* env) const;
  [[nodiscard]] int ExecVar(JsEnvironment* env) const;
  [[nodiscard]] int ExecSwitch(JsEnvironment* env) const;
  [[nodiscard]] int ExecFor(JsEnvironment* env) const;
  [[nodiscard]] int ExecForIn(JsEnvironment* env) const;
  [[nodiscard]] int ExecWhile(JsEnvironment* env) const;
  [[nodiscard]] int ExecDo(JsEnvironment* env) const;
  [[nodiscard]] int ExecWith(JsEnvironment* env) const;
  [[nodiscard]] int ExecTry(JsEnvironment* env) const { return ExecTryWith(env, nullptr, nullptr); }
  // ExecTry with the body, the catch and the finally part run from the
  // compiled code's a, b and c when code is given.
  [[nodiscard]] int ExecTryWith(JsEnvironment* env, const JsCode* code, JsCodeFrame* frame) const;
  [[nodiscard]] int ExecThrow(JsEnvironment* env) const;
  // What `throw` does with its evaluated value (taken over).
  [[nodiscard]] int ThrowValue(BmVariant* thrown) const;
  [[nodiscard]] int ExecReturn(JsEnvironment* env) const;
  // The body of a loop with env->inLoop set and restored: 0 with *stop set
  // when a break (consumed) or a return ends the loop.
  [[nodiscard]] int ExecLoopBody(JsEnvironment* env, bool* stop) const {
    return ExecLoopBodyWith(env, stop, nullptr, nullptr);
  }
  // The same with the body run from its compiled code when code is given.
  [[nodiscard]] int ExecLoopBodyWith(JsEnvironment* env, bool* stop, const JsCode* code,
                                     JsCodeFrame* frame) const;
  // ExecForIn with the collection (collection) and the body (body) run from
  // their compiled codes when given.
  [[nodiscard]] int ExecForInWith(JsEnvironment* env, const JsCode* collection,
                                  const JsCode* body, JsCodeFrame* frame) const;

  [[nodiscard]] int EvalAssign(JsEnvironment* env, BmVariant* result) const;
  // The store of an assignment whose right value is already evaluated.
  [[nodiscard]] int AssignValue(JsEnvironment* env, BmVariant* value, BmVariant* result) const;
  // A null result: the value is not read (an expression statement).
  [[nodiscard]] int EvalCompoundAssign(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalOperator(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalIncDec(JsEnvironment* env, BmVariant* result) const;
  // The step of ++ or -- (this node's code) on a target read as current.
  [[nodiscard]] int StepStored(JsReference* target, const BmVariant& current,
                               BmVariant* result) const;
  [[nodiscard]] int EvalNew(JsEnvironment* env, BmVariant* result) const;
  // What `new` does with its evaluated constructor (taken over) and
  // arguments.
  [[nodiscard]] int Construct(JsEnvironment* env, BmVariant* constructor, OwnedArgs* args,
                              BmVariant* result) const;
  [[nodiscard]] int EvalComparison(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int DeclareFunction(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalArrayLiteral(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalObjectLiteral(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int EvalArgs(const TArray<JsSyntaxNode*>& nodes, JsEnvironment* env,
                             OwnedArgs* args) const;
  [[nodiscard]] int ResolveFirstName(const JsPathElem& elem, JsEnvironment* env, bool optional,
                                     bool single, JsReference* ref) const;
  // The variable this path names when it is one plain name (not "this")
  // found in the environment chain, which is where ResolveFirstName looks
  // first; null for every other path, which takes the general road.
  JsVariable* FindSimpleVariable(JsEnvironment* env) const {
    const uint64_t name = PlainName();
    return name != 0 ? env->FindVariable(name) : nullptr;
  }
  // The atom of a path that is one plain name other than "this"; 0 for
  // any other node. Worked out on first use and kept: the tree no longer
  // changes then, and threads that race store the same value.
  uint64_t PlainName() const {
    uint64_t name = plainName_.load(std::memory_order_relaxed);
    return name != kPlainNameUnknown ? name : ComputePlainName();
  }
  uint64_t ComputePlainName() const;
  static constexpr uint64_t kPlainNameUnknown = ~uint64_t{0};
  mutable std::atomic<uint64_t> plainName_{kPlainNameUnknown};
  // The compiled form of a statement list, or of a function node's body
  // with its parameters: made on first use and published once (a thread
  // that loses the race frees its own); read-only afterwards.
  mutable std::atomic<JsCompiledCode*> compiled_{nullptr};
  const JsCompiledCode* CompiledForm() const;
  // For a path of two names (`o.x`, `this.x`): the plain script object
  // (exactly JsObject) that the first name gives, borrowed from its variable
  // or from `this`, which hold it for the expression; null for every other
  // path or value, which takes the general road.
  JsObject* FindMemberOwner(JsEnvironment* env) const;
  // For `v.length` of a text or array and `v[i]` of an array held by a
  // variable v, with an index that is a literal or a plain variable: writes
  // what the general road reads and answers true; false for every other
  // path or value, which then takes the general road.
  bool ReadVariableShortcut(JsEnvironment* env, BmVariant* result) const;
  // The value a literal or a plain variable name (FindSimpleVariable)
  // evaluates to, borrowed; null for every other node. Reading it has no
  // effect, so a caller may read two such operands in either order.
  const BmVariant* PeekPlainValue(JsEnvironment* env) const {
    if (kind == kNodeLiteral) return &value;
    if (kind != kNodePath) return nullptr;
    JsVariable* variable = FindSimpleVariable(env);
    return variable != nullptr ? &variable->value : nullptr;
  }
  // ResolvePath with the arguments and indexes of the path's elements run
  // from their compiled codes (codes->list[i] for element i; null codes:
  // the tree's own nodes), on frame.
  [[nodiscard]] int ResolvePathWith(JsEnvironment* env, bool optional, JsReference* ref,
                                    const JsCode* codes, JsCodeFrame* frame) const;
  [[nodiscard]] int ResolveFirstCall(const JsPathElem& elem, JsEnvironment* env, JsReference* ref,
                                     const JsCode* code, JsCodeFrame* frame) const;
  [[nodiscard]] int ApplyPathElem(const JsPathElem& elem, JsEnvironment* env, JsReference* ref,
                                  const JsCode* code, JsCodeFrame* frame) const;
  // The call element's arguments, from its code when it has one.
  [[nodiscard]] int EvalElemArgs(const JsPathElem& elem, JsEnvironment* env, OwnedArgs* args,
                                 const JsCode* code, JsCodeFrame* frame) const;
  // The index element's value, from its code when it has one.
  [[nodiscard]] int EvalElemIndex(const JsPathElem& elem, JsEnvironment* env, BmVariant* value,
                                  const JsCode* code, JsCodeFrame* frame) const;
  // Reads a reference (its object released) into *result.
  [[nodiscard]] int ReadReference(JsReference* ref, BmVariant* result) const;
  // Reads a variable, property or element reference into *result and
  // keeps the reference; 3 for other kinds.
  [[nodiscard]] int PeekReference(const JsReference& ref, BmVariant* result) const;
  // Stores value through a reference (its object released).
  [[nodiscard]] int StoreReference(JsReference* ref, const BmVariant& value) const;
  // Resolves the path node as the place of a store ("l-value required" at
  // this node's position when it is a value) and reads its value into
  // *current; *target keeps the reference for the store.
  [[nodiscard]] int ReadStoreTarget(const JsSyntaxNode* path, JsEnvironment* env,
                                    JsReference* target, BmVariant* current) const;
};

// Whether statement lists and function bodies run in their compiled form
// (on by default). Off, every tree runs as it stands: for diagnosis, and
// for tests that hold the two roads to one answer.
void SetCompiledCodeEnabled(bool on);
extern std::atomic<bool> gCompiledCodeEnabled;
inline bool CompiledCodeEnabled() { return gCompiledCodeEnabled.load(std::memory_order_relaxed); }

// a && b as a new operator node without position; the other one when one
// is null; null when both are. Null also when memory runs out, in which case
// a and b stay with the caller.
JsSyntaxNode* CombineWithAndNode(JsSyntaxNode* a, JsSyntaxNode* b);
