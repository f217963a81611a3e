// The compiled form of a statement list or a function body.
//
// Walking the tree asks every node which kind it is, which path shape it
// has and where each name lives on every visit. The compiled form answers
// those questions once: each node becomes a JsCode whose handler is chosen
// for its shape, and each name that the unit itself declares (a function's
// parameters, the names of its `var` statements) gets a slot. A slot holds
// the record that the running frame bound to that name, so reading it
// needs no search. The language stays dynamically scoped: a slot is only a
// shortcut to what FindVariable would find in the frame's own list (the
// first record of the name there, which never goes away while the frame
// lives), and an empty slot asks FindVariable as the tree does. Constructs
// without a handler of their own run the tree's code on the same frame.
//
// A unit is made on first use, published once, and only read afterwards:
// any number of threads run one unit at once, each with its own frame
// (JsCodeFrame: the environment and the slot array of one run).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bm_variant.h"
#include "base/call_trace.h"
#include "base/t_array.h"
#include "js_eval_helpers.h"
#include "script/js_active_thread.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "script/js_recursion_guard.h"
#include "script/js_reference.h"
#include "script/js_syntax_node.h"

struct JsCode;

// An integer made of names the unit declares and integer literals joined by
// + and - (`row - c + n - 1`). The operators' integer case wraps, so its
// value is the literals' total plus or minus each slot's integer, in any
// order; the compiler folds such a tree into one of these.
struct JsIndexSum {
  static constexpr uint32_t kMaxSlots = 4;
  int32_t slots[kMaxSlots] = {};
  uint32_t count = 0;
  uint32_t negated = 0;  // bit i: slots[i] is subtracted
  uint64_t constant = 0;
};

// A text literal's bytes, copied beside a chain's operand list; bytes is
// null for an operand that is no text literal.
struct JsTextPiece {
  const char* bytes = nullptr;
  uint64_t length = 0;
};

struct JsCodeFrame {
  JsEnvironment* env = nullptr;
  JsVariable** slots = nullptr;
};

// Runs code on a frame. Expressions write their value to *out (an object
// with one reference for the caller); statements get a null out.
using JsCodeFn = int (*)(const JsCode* code, JsCodeFrame* frame, BmVariant* out);

// Three cache lines: the fields most handlers read share the first, a
// literal's value and the operands' rarer fields the second, and the third
// holds the method and sum hints. Blocks of 192 bytes
// start on every set of the data cache, where 128-byte ones (a node's
// size without the third line) would put the first lines of all nodes on
// half of them, and a large script's nodes would miss the cache far more
// often.
struct JsCode {
  JsCodeFn run = nullptr;
  const JsCode* a = nullptr;  // by handler: operand, condition, init, value
  const JsCode* b = nullptr;
  const JsCode* const* list = nullptr;  // items or arguments
  uint32_t count = 0;
  int32_t slot = -1;  // the name's slot; -1 for a name the unit does not declare
  int32_t code = 0;   // operator or comparison code
  // Operand shapes of a comparison, a binary operator or an `op=` on a
  // name (kShape* bits), so that integers in filled slots or an integer
  // literal are read without CodePeek's questions.
  uint8_t shape = 0;
  // A CodeBinary of + - * / % whose operands are literals, names, members,
  // elements or such operators: how many operators deep it is (at most
  // kPeekedArithmeticDepth); 0 for anything else. PeekedArithmetic only
  // tries such codes, so an operand that is a call costs it nothing.
  uint8_t peekDepth = 0;
  // A call (CodeCall): 1 once a callee of it answered from a leafProgram,
  // 2 when that program reads free names, so that the call tries
  // DirectLeafCall first. Shared by every thread that runs the unit; a
  // hint only, read and written as one byte.
  mutable uint8_t leafCallee = 0;
  uint64_t atom = 0;                   // the name
  const JsSyntaxNode* node = nullptr;  // positions, messages and the tree's road

  // A CodeLiteral's value, copied from its node, which the compiled code
  // then never reads: the literal costs one line beside the first.
  BmVariant literal;
  int64_t constant = 0;  // the right operand's integer with kShapeRightConstant
  // A member read: where the name was last found in a plain object's list
  // (JsMemberList::FindHinted). Shared by every thread that runs the unit,
  // so only read and written as one word.
  mutable uint32_t memberHint = 0;
  const JsCode* c = nullptr;
  const JsCode* d = nullptr;

  // A method call: the array's handler of the name when arrays have one
  // (their method table is filled at start-up and only read afterwards).
  JsMethodFn arrayMethod = nullptr;
  // A method call on a name: the text's handler of the name when it is one
  // that only reads (ReadOnlyStringMethod; the text's table, too, is filled
  // at start-up), so a call on a variable's text needs no lookup.
  JsMethodFn textMethod = nullptr;
  // A CodeBinary of + or - that is a JsIndexSum; null for anything else.
  const JsIndexSum* sum = nullptr;
  // A CodeTextAppends: per operand of its list, the text when the operand
  // is a text literal, so that a run copies it without reading the
  // literal's node; null when none is.
  const JsTextPiece* textPieces = nullptr;
  char padding[32] = {};  // to three lines
};
static_assert(offsetof(JsCode, node) + sizeof(void*) <= 64, "the hot fields share one line");
static_assert(offsetof(JsCode, literal) == 64 && offsetof(JsCode, d) + sizeof(void*) <= 128,
              "a literal and the rarer operands share the second line");
static_assert(sizeof(JsCode) == 192, "a node is three cache lines");

constexpr uint8_t kShapeLeftSlot = 1;       // a: a name the unit declares
constexpr uint8_t kShapeRightSlot = 2;      // b: a name the unit declares
constexpr uint8_t kShapeRightConstant = 4;  // b: an integer literal
// A comparison ==, !=, === or !== whose b is the null literal.
constexpr uint8_t kShapeEqualsNull = 8;
// A comparison == or != whose b is a text literal.
constexpr uint8_t kShapeRightText = 16;
// A comparison whose a is a member read other than `.length`
// (CodeMember, code 0).
constexpr uint8_t kShapeLeftMember = 32;
// A chain of && or || of exactly two comparisons, each of a name the unit
// declares with an integer literal (`c >= 97 && c <= 122`).
constexpr uint8_t kShapeConstantPair = 64;

// The deepest operator tree that reading integers without effect combines
// (JsCode::peekDepth): enough for `(a - a % b) / b`, `lo + (hi - lo) / 2`
// and `lo + (hi - lo - (hi - lo) % 2) / 2`.
constexpr uint8_t kPeekedArithmeticDepth = 5;

// The most operands of a chain of && or || that the compiler lists for
// CodeTruth (JsCode::list); a longer chain answers through its operators.
constexpr uint32_t kConditionChainMax = 16;

// The E of a body that is only `return E` (LeafProgramOf), which a call
// runs on its argument records. Registers in three fixed ranges: the
// integers of the parameters E reads, of the members of them it reads
// (`a.id`) and of the free names it reads (`k`, found from the caller's
// frame), each once, from kArgumentRegisters,
// E's literals from kLiteralRegisters, and one per operator in reading
// order from kOperatorRegisters, each of two earlier registers; the last
// is E's value.
struct JsLeafProgram {
  // The most operators and operands of a program: a tree three deep,
  // `(a - a % b) / b`; a larger one takes the frame.
  static constexpr uint32_t kMaxOperators = 7;
  static constexpr uint32_t kMaxOperands = kMaxOperators + 1;
  static constexpr uint32_t kArgumentRegisters = 0;
  static constexpr uint32_t kLiteralRegisters = kMaxOperands;
  static constexpr uint32_t kOperatorRegisters = 2 * kMaxOperands;
  static constexpr uint32_t kMaxRegisters = kOperatorRegisters + kMaxOperators;
  struct Operator {
    int32_t code;  // IntegerArithmeticFast's
    uint8_t left;
    uint8_t right;
  };
  uint8_t argumentCount = 0;
  uint8_t literalCount = 0;
  uint8_t operatorCount = 0;
  uint8_t memberReads = 0;  // argument registers with a member atom
  uint8_t freeNames = 0;    // argument registers of free names
  // arguments[i] of a free name: no parameter of the unit has it.
  static constexpr uint8_t kFreeName = 0xFF;
  // Each argument register's parameter index, or kFreeName.
  uint8_t arguments[kMaxOperands] = {};
  // Each argument register's atom: with a parameter, the member whose
  // integer is read of the plain object the parameter holds (0: the
  // parameter's own integer); with kFreeName, the name.
  uint64_t members[kMaxOperands] = {};
  int64_t literals[kMaxOperands] = {};
  Operator operators[kMaxOperators] = {};
};

struct JsCompiledCode {
  const JsCode* body = nullptr;  // null: an empty body
  // A function body that is only `return E`, E an operator tree that
  // PeekedArithmetic reads of the parameters and integer literals alone
  // (LeafProgramOf): E's steps, which a call with every parameter given
  // runs on the caller's stack without a frame; null for any other body.
  // Owned.
  const JsLeafProgram* leafProgram = nullptr;
  uint32_t slotCount = 0;
  // slotCount, or kLeafCallSlots for a unit with a leafProgram, so that a
  // held call sends it to its road of many slots with the test it makes
  // anyway.
  uint32_t callSlotCount = 0;
  static constexpr uint32_t kLeafCallSlots = UINT32_MAX;
  TArray<int64_t> paramSlots;  // per parameter; -1 for a repeated name
  // Per parameter its name, and the name bits of them all (a frame's
  // nameMask bits): what a held call's frame start lists, read here rather
  // than through each parameter's declaration.
  TArray<uint64_t> paramNames;
  uint64_t paramNameMask = 0;
  // Where paramSlots and paramNames point for a unit of at most
  // kInlineParams parameters: the line after the one a call reads first,
  // rather than two blocks of their own.
  static constexpr uint64_t kInlineParams = 4;
  int64_t inlineSlots[kInlineParams] = {};
  uint64_t inlineNames[kInlineParams] = {};
  TArray<JsCode*> codes;       // owned
  TArray<const JsCode**> lists;
  TArray<JsIndexSum*> sums;  // owned
  TArray<char*> texts;       // blocks of JsTextPiece and their bytes; owned

  JsCompiledCode() = default;
  JsCompiledCode(const JsCompiledCode&) = delete;
  JsCompiledCode& operator=(const JsCompiledCode&) = delete;
  ~JsCompiledCode();
};
// Three lines, a size whose blocks start on a line: what a call reads of
// the unit is its first line and, for a few parameters, the second.
static_assert(offsetof(JsCompiledCode, paramNameMask) + sizeof(uint64_t) <= 64 &&
                  offsetof(JsCompiledCode, inlineNames) + sizeof(JsCompiledCode::inlineNames) <= 128 &&
                  sizeof(JsCompiledCode) == 192,
              "what a call reads of its unit is two lines");

// The unit of a statement list (params null) or of a function node's body
// with its parameters; null when memory runs out.
JsCompiledCode* CompileCode(const JsSyntaxNode* body, const TArray<JsParamDecl*>* params);

// JsCompiledCode::leafProgram of a unit whose body and parameters are
// compiled (js_code_statement.cpp); null when the body has none or memory
// runs out.
const JsLeafProgram* LeafProgramOf(const JsCompiledCode* unit);

// Publishes a unit once in *slot (compare-and-swap): a thread that loses
// frees its own and runs the unit that won.
JsCompiledCode* PublishCompiledCode(std::atomic<JsCompiledCode*>* slot, JsCompiledCode* unit);

// The slot array of one run: slotCount entries, all null.
class JsCodeSlots {
 public:
  JsCodeSlots() = default;
  JsCodeSlots(const JsCodeSlots&) = delete;
  JsCodeSlots& operator=(const JsCodeSlots&) = delete;
  ~JsCodeSlots() {
    if (slots_ != inline_) delete[] slots_;
  }
  // 0, or 5 when memory runs out.
  [[nodiscard]] int Start(uint32_t count) {
    if (count > kInline) return StartLong(count);
    // Most units have a few slots: the first four by fixed stores.
    for (uint32_t i = 0; i < kFixed; ++i) inline_[i] = nullptr;
    for (uint32_t i = kFixed; i < count; ++i) inline_[i] = nullptr;
    return 0;
  }
  JsVariable** data() { return slots_; }

 private:
  [[nodiscard]] int StartLong(uint32_t count);
  static constexpr uint32_t kInline = 12;
  static constexpr uint32_t kFixed = 4;
  JsVariable* inline_[kInline];
  JsVariable** slots_ = inline_;
};

// Runs a unit's body in env with the given slots (a statement list's
// value rules: completions stay in env).
[[nodiscard]] inline int RunCompiledCode(const JsCompiledCode* code, JsEnvironment* env,
                                         JsVariable** slots) {
  if (code->body == nullptr) return 0;
  JsCodeFrame frame;
  frame.env = env;
  frame.slots = slots;
  return code->body->run(code->body, &frame, nullptr);
}

// JsSyntaxNode::CallFuncObject as call (its position is the call's) on what
// a function object names: native set for a built-in, else declaration.
// The call needs nothing more of the object. *result is written only when
// the call succeeds.
[[nodiscard]] int CallFunctionTarget(const JsSyntaxNode* call, uint64_t name, JsNativeFn native,
                                     const JsSyntaxNode* declaration, JsArgList* args,
                                     JsEnvironment* env, BmVariant* result);

// SetCompiledCodeEnabled's switch (js_syntax_node.cpp).
extern std::atomic<bool> gCompiledCodeEnabled;

// The private tree roads the handlers fall back on.
struct JsCodeAccess {
  static int ExecTree(const JsSyntaxNode* node, JsEnvironment* env) {
    return node->ExecTree(env);
  }
  static int ExecExpressionStatement(const JsSyntaxNode* node, JsEnvironment* env) {
    return node->ExecExpressionOrStatement(env);
  }
  static int AssignValue(const JsSyntaxNode* node, JsEnvironment* env, BmVariant* value,
                         BmVariant* result) {
    return node->AssignValue(env, value, result);
  }
  static int CompoundAssign(const JsSyntaxNode* node, JsEnvironment* env, BmVariant* result) {
    return node->EvalCompoundAssign(env, result);
  }
  static int IncDec(const JsSyntaxNode* node, JsEnvironment* env, BmVariant* result) {
    return node->EvalIncDec(env, result);
  }
  static int EvalPath(const JsSyntaxNode* node, JsEnvironment* env, BmVariant* result) {
    return node->EvalPath(env, result);
  }
  static int CallFunction(const JsSyntaxNode* node, JsFuncObject* function, JsArgList* args,
                          JsEnvironment* env, BmVariant* result) {
    return node->CallFuncObject(function, args, env, result);
  }
  // A published unit is read inline (every script call asks); the first
  // use compiles.
  [[gnu::always_inline]] static const JsCompiledCode* CompiledForm(const JsSyntaxNode* node) {
    const JsCompiledCode* unit = node->compiled_.load(std::memory_order_acquire);
    if (unit != nullptr && gCompiledCodeEnabled.load(std::memory_order_relaxed)) return unit;
    return node->CompiledForm();
  }
  static uint64_t PlainName(const JsSyntaxNode* node) { return node->PlainName(); }
  static int ResolvePathWith(const JsSyntaxNode* node, JsEnvironment* env, JsReference* ref,
                             const JsCode* codes, JsCodeFrame* frame) {
    return node->ResolvePathWith(env, false, ref, codes, frame);
  }
  static int ReadReference(const JsSyntaxNode* node, JsReference* ref, BmVariant* result) {
    return node->ReadReference(ref, result);
  }
  static int Construct(const JsSyntaxNode* node, JsEnvironment* env, BmVariant* constructor,
                       OwnedArgs* args, BmVariant* result) {
    return node->Construct(env, constructor, args, result);
  }
  static int ExecThrowValue(const JsSyntaxNode* node, BmVariant* thrown) {
    return node->ThrowValue(thrown);
  }
  static int ForIn(const JsSyntaxNode* node, JsEnvironment* env, const JsCode* collection,
                   const JsCode* body, JsCodeFrame* frame) {
    return node->ExecForInWith(env, collection, body, frame);
  }
  static int Try(const JsSyntaxNode* node, JsEnvironment* env, const JsCode* code,
                 JsCodeFrame* frame) {
    return node->ExecTryWith(env, code, frame);
  }
  static int StepStored(const JsSyntaxNode* node, JsReference* target, const BmVariant& current,
                        BmVariant* result) {
    return node->StepStored(target, current, result);
  }
  static int PeekReference(const JsSyntaxNode* node, const JsReference& ref, BmVariant* result) {
    return node->PeekReference(ref, result);
  }
  static int StoreReference(const JsSyntaxNode* node, JsReference* ref, const BmVariant& value) {
    return node->StoreReference(ref, value);
  }
};

// The hook's state, taken before main runs so that a call reads it without
// a guard (js_eval_path.cpp); no script runs before that.
extern CallTraceState* const gCallTraceState;

// While tracing is off the start hook would answer 0 at once, so it is not
// asked.
inline bool CallTraceOn() {
  return gCallTraceState->tracing.load(std::memory_order_acquire) == 1;
}

// Moves a call's returned value out of its frame's completion into
// *result. A value without a text goes by its kind and word alone: the
// frame's end sets the completion's kind and finds no text to free, so a
// call's answer costs three stores rather than nine.
[[gnu::always_inline]] inline void TakeReturnedValue(BmVariant* result, BmVariant* returned) {
  if (returned->text.data != nullptr) {
    MoveValueWords(result, returned);
    return;
  }
  SetKindDroppingText(result, returned->kind);
  memcpy(&result->integer, &returned->integer, sizeof(result->integer));
}

// A script call on its started frame call_env (null when none was taken;
// status: what starting it answered), up to the result; the recursion
// count taken for it is given back. Inlined into both roads
// (CallFunctionTarget, CallCodeHeld). start_trace(position, call_env)
// starts the call-trace hook with the arguments (StartCallTrace); asked
// only while tracing is on.
template <typename TraceFn>
[[gnu::always_inline]] inline int RunScriptCall(uint64_t name, const JsSyntaxNode* declaration,
                                                const JsCompiledCode* unit, JsVariable** slots,
                                                JsEnvironment* frame_env, int status,
                                                JsEnvironment* env, TraceFn start_trace,
                                                BmVariant* result) {
  if (frame_env == nullptr) {
    RecursionCountDecrement();
    return WithFrame(5, declaration->pos, kFrameFunction, name);
  }
  // Its start (StartStackFrame) allowed `return` on it.
  JsEnvironment& call_env = *frame_env;
  // A caller's frame whose name mask lacks ActiveThread's bit has no such
  // variable of its own: BindActiveThread would answer 4 (the callee finds
  // it through the parent chain).
  if (status == 0 &&
      (env == nullptr ||
       (env->nameMask & gActiveThreadBit.load(std::memory_order_relaxed)) != 0)) {
    status = BindActiveThread(env, &call_env);
    if (status == 4) status = 0;
  }
  if (status == 0 && declaration->body != nullptr) {
    uint64_t token = CallTraceOn() ? start_trace(declaration->body->pos, &call_env) : 0;
    status = unit != nullptr ? RunCompiledCode(unit, &call_env, slots)
                             : JsCodeAccess::ExecTree(declaration->body, &call_env);
    if (token != 0) {
      InvokeCallHook(declaration->body->pos, &call_env, token, name,
                     status == 0 && call_env.completion == kCompletionReturn
                         ? &call_env.completionValue
                         : nullptr);
    }
  }
  RecursionCountDecrement();
  if (status != 0) return WithFrame(status, declaration->pos, kFrameFunction, name);
  if (call_env.completion == kCompletionReturn) {
    // The frame's end makes the moved-out value undefined.
    TakeReturnedValue(result, &call_env.completionValue);
  } else {
    result->SetUndefined();
  }
  return 0;
}
