// Compiled statements: what the tree's statement runner does, with break,
// continue and return travelling as the environment's completion.
#include <cstring>
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_code_expression_helpers.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_safe_budget.h"

namespace {

int Run(const JsCode* code, JsCodeFrame* frame) { return code->run(code, frame, nullptr); }

// An absent condition is true.
int Condition(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (code == nullptr) {
    *truth = true;
    return 0;
  }
  return CodeCondition(code, frame, truth);
}

// A loop body with inLoop set, as the tree's ExecLoopBody runs it: 0 with
// *stop set when a break (consumed) or a return ends the loop.
inline int LoopBody(const JsCode* body, JsCodeFrame* frame, bool* stop) {
  JsEnvironment* env = frame->env;
  if (env->restricted != 0) [[unlikely]] {
    if (int status = PollSafeBudget()) return status;
  }
  env->completion = kCompletionNormal;
  if (body != nullptr) {
    const uint8_t in_loop = env->inLoop;
    env->inLoop = 1;
    const int status = body->run(body, frame, nullptr);
    env->inLoop = in_loop;
    if (status != 0) {
      *stop = false;
      return status;
    }
  }
  const int32_t completion = env->completion;
  *stop = completion == kCompletionReturn || completion == kCompletionBreak;
  if (completion != kCompletionReturn) env->completion = kCompletionNormal;
  return 0;
}

}  // namespace

int StmtTree(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  return JsCodeAccess::ExecTree(code->node, frame->env);
}

int StmtList(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  const uint32_t count = code->count;
  if (count == 0) return 0;
  // The last statement's completion is the list's whatever it is, so it
  // is run last, without a check after it.
  const JsCode* const* list = code->list;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (int status = Run(list[i], frame)) return status;
    if (env->completion != kCompletionNormal) return 0;
  }
  return Run(list[count - 1], frame);
}

int StmtPair(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // StmtList of two statements (a, b), with nothing to keep across the
  // first but the code and the frame.
  if (int status = Run(code->a, frame)) return status;
  if (frame->env->completion != kCompletionNormal) return 0;
  return Run(code->b, frame);
}

int StmtExpression(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  OwnedValue dropped;
  return code->a->run(code->a, frame, &dropped.value);
}

int StmtFunction(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  OwnedValue dropped;
  if (int status = code->a->run(code->a, frame, &dropped.value)) return status;
  // The declaration added the frame's first record of the name.
  if (code->slot >= 0) frame->slots[code->slot] = FindOwnVariable(frame->env, code->atom);
  return 0;
}

int StmtVar(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  for (uint32_t i = 0; i < code->count; ++i) {
    const JsCode* decl = code->list[i];  // atom, slot, a: the initialiser or null
    // The frame's name mask tells most new names at once.
    if ((env->nameMask & (uint64_t{1} << (decl->atom % 64))) != 0 &&
        FindOwnVariable(env, decl->atom) != nullptr) {
      BmStr name = MemberNameTable().GetName(decl->atom);
      std::string message = "Variable " + std::string(name.Text(), name.length) + " already declared";
      return RaiseWithFrame(message.c_str(), code->node->pos);
    }
    JsVariable* variable = nullptr;
    if (int status = env->AddUndefinedVariable(decl->atom, &variable)) return status;
    // No record of the name was in the frame, so this one is the first.
    if (decl->slot >= 0) frame->slots[decl->slot] = variable;
    if (decl->a == nullptr) continue;
    if (decl->a->run == CodeLiteral) {
      // A literal runs nothing that could change the frame's list: the
      // new record takes its value (a free record holds nothing).
      variable->value = decl->a->literal;
      continue;
    }
    int64_t integer = 0;
    if (decl->code != 0 && CodePeekInteger(decl->a, frame, &integer)) {
      // The integer store's case (`var mid = lo + 1`): a peek runs nothing.
      variable->value.SetInteger(integer);
      continue;
    }
    BmVariant value;
    if (int status = decl->a->run(decl->a, frame, &value)) return status;
    // Other code may have changed the frame's list meanwhile.
    variable = FindOwnVariable(env, decl->atom);
    if (decl->slot >= 0) frame->slots[decl->slot] = variable;
    if (variable == nullptr) {
      ReleaseValueObject(value);
      continue;
    }
    ReleaseValueObject(variable->value);
    MoveValueWords(&variable->value, &value);
  }
  return 0;
}

int StmtIf(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  bool truth = false;
  if (int status = Condition(code->a, frame, &truth)) return status;
  const JsCode* branch = truth ? code->b : code->c;
  return branch == nullptr ? 0 : Run(branch, frame);
}

int StmtIfNull(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // A filled slot is what CodePeek reads; a value that is no object, or a
  // plain one, answers here as NullComparedTruth answers it. Anything else
  // takes StmtIf's road (nothing has been evaluated).
  const JsCode* condition = code->a;
  const JsVariable* variable = frame->slots[condition->a->slot];
  if (variable != nullptr &&
      (variable->value.kind != kKindObject || PlainInPlace(&variable->value))) {
    return RunIfBranch(code, frame, NullComparedAnswer(condition->code, variable->value));
  }
  return StmtIf(code, frame, out);
}

int StmtIfShaped(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // A comparison of two integers that ShapedIntegers reads picks the
  // branch here; anything else takes StmtIf's road (reading has no
  // effect, so nothing has been evaluated twice).
  const JsCode* condition = code->a;
  int64_t left = 0;
  int64_t right = 0;
  if (ShapedIntegers(condition, frame, &left, &right)) {
    bool truth = false;
    if (condition->code == kCmpLt) {
      truth = left < right;
    } else if (!IntegerComparisonFast(condition->code, left, right, &truth)) {
      return StmtIf(code, frame, nullptr);
    }
    return RunIfBranch(code, frame, truth);
  }
  return StmtIf(code, frame, nullptr);
}

namespace {

// Whether an if code is a rung of a ladder on the slot: its condition a
// shaped == or === of that slot's name and an integer literal.
bool IfLadderRung(const JsCode* code, int32_t slot) {
  if (code == nullptr || (code->run != StmtIfShaped && code->run != StmtIfLadder)) return false;
  const JsCode* condition = code->a;
  return condition->shape == (kShapeLeftSlot | kShapeRightConstant) &&
         (condition->code == kCmpEq || condition->code == kCmpStrictEq) &&
         condition->a->slot == slot;
}

}  // namespace

uint32_t IfLadderRungs(const JsCode* code) {
  const int32_t slot = code->a->a->slot;
  if (!IfLadderRung(code, slot)) return 0;
  uint32_t rungs = 1;
  for (const JsCode* rung = code->c; IfLadderRung(rung, slot); rung = rung->c) ++rungs;
  return rungs >= 2 ? rungs : 0;
}

int StmtIfLadder(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // No rung's condition runs anything, so the name's integer read once is
  // what each rung would read; any other value takes StmtIf's road, rung
  // by rung.
  const JsVariable* variable = frame->slots[code->a->a->slot];
  if (variable == nullptr || variable->value.kind != kKindInteger) {
    return StmtIf(code, frame, nullptr);
  }
  const int64_t value = variable->value.integer;
  const JsCode* rung = code;
  for (uint32_t i = code->count; i != 0; --i) {
    if (rung->a->constant == value) {
      const JsCode* branch = rung->b;
      return branch == nullptr ? 0 : branch->run(branch, frame, nullptr);
    }
    rung = rung->c;
  }
  return rung == nullptr ? 0 : rung->run(rung, frame, nullptr);
}

int StmtIfElementMember(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // The element's integer member and the right side's integer, both only
  // read, pick the branch here; anything else takes StmtIf's road (nothing
  // has been evaluated).
  const JsCode* condition = code->a;
  int64_t left = 0;
  int64_t right = 0;
  bool truth = false;
  if (SlotElementMemberInteger(condition->a, frame, &left) &&
      ShapedRightInteger(condition, frame, &right) &&
      IntegerComparisonFast(condition->code, left, right, &truth)) {
    return RunIfBranch(code, frame, truth);
  }
  return StmtIf(code, frame, nullptr);
}

bool IfMemberComparedShape(const JsCode* condition) {
  if (condition->a == nullptr || condition->b == nullptr) return false;
  auto member = [](const JsCode* side) { return side->run == CodeMember && side->code == 0; };
  if ((condition->shape & kShapeLeftSlot) != 0) return member(condition->b);
  return member(condition->a) &&
         (condition->shape & (kShapeRightSlot | kShapeRightConstant)) != 0;
}

int StmtIfMemberCompared(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // The member's integer and the other side's, both only read, pick the
  // branch here; anything else takes StmtIf's road (nothing has been
  // evaluated).
  const JsCode* condition = code->a;
  int64_t left = 0;
  int64_t right = 0;
  bool read = false;
  if ((condition->shape & kShapeLeftSlot) != 0) {
    const JsVariable* first = frame->slots[condition->a->slot];
    read = first != nullptr && first->value.kind == kKindInteger &&
           MemberInteger(condition->b, frame, &right);
    if (read) left = first->value.integer;
  } else {
    read = MemberInteger(condition->a, frame, &left) &&
           ShapedRightInteger(condition, frame, &right);
  }
  bool truth = false;
  if (read && IntegerComparisonFast(condition->code, left, right, &truth)) {
    return RunIfBranch(code, frame, truth);
  }
  return StmtIf(code, frame, nullptr);
}

int StmtFor(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // b: init, a: condition, c: step, d: body
  if (code->b != nullptr) {
    if (int status = Run(code->b, frame)) return status;
  }
  for (;;) {
    bool truth = false;
    if (int status = Condition(code->a, frame, &truth)) return status;
    if (!truth) return 0;
    bool stop = false;
    if (int status = LoopBody(code->d, frame, &stop)) return status;
    if (stop) return 0;
    if (const JsCode* step = code->c) {
      // `i++` of an integer in a filled slot, as CodeIncDec does it.
      JsVariable* counter = step->run == CodeIncDec && step->a->slot >= 0
                                ? frame->slots[step->a->slot]
                                : nullptr;
      if (counter != nullptr && counter->value.kind == kKindInteger) {
        counter->value.integer = SteppedInteger(step->code, counter->value.integer);
      } else if (int status = Run(step, frame)) {
        return status;
      }
      frame->env->completion = kCompletionNormal;
    }
  }
}

namespace {

// The counted loop, with the run budget's poll on every pass only in a
// restricted frame (decided once per loop: a frame's flag does not change
// while its loop runs), so that other code pays nothing per pass.
template <bool kPolled>
int ForCounted(const JsCode* code, JsCodeFrame* frame) {
  // StmtFor's road with the shapes of its condition and step known: the
  // counter's record is read from its slot on every pass (the body may
  // change what it holds), and anything but integers goes the general way.
  // What the codes say is read once, before the loop.
  if (code->b != nullptr) {
    if (int status = Run(code->b, frame)) return status;
  }
  const JsCode* condition = code->a;
  const JsCode* step = code->c;
  const JsCode* body = code->d;
  JsVariable* const* left_slot = frame->slots + condition->a->slot;
  JsVariable* const* right_slot =
      (condition->shape & kShapeRightSlot) != 0 ? frame->slots + condition->b->slot : nullptr;
  const bool right_constant = (condition->shape & kShapeRightConstant) != 0;
  const int64_t constant = condition->constant;
  const int64_t comparison = condition->code;
  JsVariable* const* step_slot = frame->slots + step->a->slot;
  const int64_t step_op = step->code;
  for (;;) {
    bool truth = false;
    const JsVariable* left = *left_slot;
    int64_t right = constant;
    bool integers = false;
    if (left != nullptr && left->value.kind == kKindInteger) {
      if (right_constant) {
        integers = true;
      } else if (right_slot != nullptr) {
        const JsVariable* second = *right_slot;
        if (second != nullptr && second->value.kind == kKindInteger) {
          right = second->value.integer;
          integers = true;
        }
      }
    }
    if (integers && comparison == kCmpLt) {
      truth = left->value.integer < right;
    } else if (!integers || !IntegerComparisonFast(comparison, left->value.integer, right, &truth)) {
      bool peeked = false;
      if (int status = CodePeekedCondition(condition, frame, &peeked)) return status;
      truth = peeked;
    }
    if (!truth) return 0;
    // LoopBody's rules written out: through LoopBody the counted loop ran
    // about 6% more instructions.
    JsEnvironment* env = frame->env;
    if constexpr (kPolled) {
      if (int status = PollSafeBudget()) return status;
    }
    env->completion = kCompletionNormal;
    if (body != nullptr) {
      const uint8_t in_loop = env->inLoop;
      env->inLoop = 1;
      const int status = body->run(body, frame, nullptr);
      env->inLoop = in_loop;
      if (status != 0) return status;
      if (const int32_t completion = env->completion; completion != kCompletionNormal) {
        if (completion == kCompletionReturn) return 0;
        env->completion = kCompletionNormal;
        if (completion == kCompletionBreak) return 0;
      }
    }
    JsVariable* counter = *step_slot;
    if (counter != nullptr && counter->value.kind == kKindInteger) {
      counter->value.integer = SteppedInteger(step_op, counter->value.integer);
    } else {
      if (int status = Run(step, frame)) return status;
      env->completion = kCompletionNormal;
    }
  }
}

[[gnu::noinline]] int ForCountedPolled(const JsCode* code, JsCodeFrame* frame) {
  return ForCounted<true>(code, frame);
}

}  // namespace

int StmtForCounted(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  if (frame->env->restricted != 0) [[unlikely]] return ForCountedPolled(code, frame);
  return ForCounted<false>(code, frame);
}

namespace {

// A while loop whose condition Truth answers.
template <int (*Truth)(const JsCode*, JsCodeFrame*, bool*)>
int WhileLoop(const JsCode* code, JsCodeFrame* frame) {
  for (;;) {
    bool truth = false;
    if (int status = Truth(code->a, frame, &truth)) return status;
    if (!truth) return 0;
    bool stop = false;
    if (int status = LoopBody(code->d, frame, &stop)) return status;
    if (stop) return 0;
  }
}

}  // namespace

int StmtWhile(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  return WhileLoop<Condition>(code, frame);
}

int StmtWhileChain(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // The answer CodeCondition reaches through CodeTruth, asked of
  // CodeChainTruth at once.
  return WhileLoop<CodeChainTruth>(code, frame);
}

int StmtDo(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  for (;;) {
    bool stop = false;
    if (int status = LoopBody(code->d, frame, &stop)) return status;
    if (stop) return 0;
    bool truth = false;
    if (int status = Condition(code->a, frame, &truth)) return status;
    if (!truth) return 0;
  }
}

int StmtSwitch(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // a: the subject; list: the items; the labels are the node's
  const JsSyntaxNode* node = code->node;
  JsEnvironment* env = frame->env;
  BmVariant subject;
  if (int status = code->a->run(code->a, frame, &subject)) return status;
  ReduceToScalar(&subject);
  uint64_t start = code->count;
  bool found = false;
  for (const JsCaseLabel* label : node->caseLabels) {
    if (subject.Equals(label->value)) {
      start = label->index;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!node->hasDefault) return 0;
    start = node->defaultIndex;
  }
  FlagScope in_switch(&env->inSwitch);
  env->completion = kCompletionNormal;
  for (uint64_t i = start; i < code->count; ++i) {
    if (int status = Run(code->list[i], frame)) return status;
    if (env->completion != kCompletionNormal) break;
  }
  if (env->completion == kCompletionBreak) env->completion = kCompletionNormal;
  return 0;
}

int StmtForIn(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  return JsCodeAccess::ForIn(code->node, frame->env, code->a, code->d, frame);
}

int StmtWith(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // a: the subject; b: the body
  JsEnvironment* env = frame->env;
  OwnedValue subject;
  if (int status = code->a->run(code->a, frame, &subject.value)) return status;
  if (subject.value.kind != kKindObject || subject.value.object == nullptr) {
    return code->b == nullptr ? 0 : Run(code->b, frame);
  }
  const uint64_t index = env->scopeObjects.count;
  if (int status = env->scopeObjects.Append(subject.value.object)) return status;
  int status = code->b == nullptr ? 0 : Run(code->b, frame);
  if (index < env->scopeObjects.count) env->scopeObjects.Erase(index);
  return status;
}

int StmtThrow(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  BmVariant thrown;
  if (int status = code->a->run(code->a, frame, &thrown)) return status;
  return JsCodeAccess::ExecThrowValue(code->node, &thrown);
}

int StmtBreak(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  if (!env->inLoop && !env->inSwitch) return RaiseWithFrame("'break' outside a loop", code->node->pos);
  env->completion = kCompletionBreak;
  return 0;
}

int StmtContinue(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  if (!env->inLoop) return RaiseWithFrame("'continue' outside a loop", code->node->pos);
  env->completion = kCompletionContinue;
  return 0;
}

namespace {

// StmtTry past a failed body: what the tree's ExecTryWith does there (the
// failure's error, or null, in a catch variable of its own that goes when
// the catch block ends).
[[gnu::noinline]] int CatchFailure(const JsCode* code, JsCodeFrame* frame, int status) {
  JsEnvironment* env = frame->env;
  JsVariable* variable = nullptr;
  if ((status = BindCaughtError(env, code->node->expr.atom, status, &variable)) != 0) {
    return status;
  }
  status = code->b != nullptr ? Run(code->b, frame) : 0;
  RemoveFrameVariable(env, variable);
  return status;
}

}  // namespace

int StmtTry(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // a: the body, b: the catch block, c: the finally block, which runs
  // after a body that succeeded (the tree's rule).
  SetThreadError(nullptr);
  const int status = code->a != nullptr ? Run(code->a, frame) : 0;
  if (status != 0) return SafeBudgetSpent() ? status : CatchFailure(code, frame, status);
  return code->c != nullptr ? Run(code->c, frame) : 0;
}

int JsCodeSlots::StartLong(uint32_t count) {
  slots_ = new (std::nothrow) JsVariable*[count];
  if (slots_ == nullptr) {
    slots_ = inline_;
    return 5;
  }
  for (uint32_t i = 0; i < count; ++i) slots_[i] = nullptr;
  return 0;
}

// Which bodies a call may answer without a frame (JsCompiledCode::
// leafProgram; the call road is CallCodeHeld's, in js_environment.cpp): one
// `return E` whose E reads only the unit's parameters, members of them
// (`a.id`, not `.length`), free names (which the frame's search would find
// in its caller's frame or above, as the caller's frame finds them: the
// frame holds only the parameters) and integer literals through operators
// that PeekedArithmetic combines. Reading E has no effect and
// reaches no name above the frame, and a frame of only its parameters
// leaves nothing a caller could see once it ends, so the integer that E
// gives on the argument records is the call's answer. When E gives no
// integer so (a text, a real, a zero divisor) the call takes its frame and
// runs the body as before. A literal other than an integer would give no
// integer on any call, so such a body has no steps.
namespace {

// The argument register of the parameter that name (a CodeName) reads,
// or of its member atom when atom is not 0; -1 when name is no parameter
// of the unit or the program has no room. A parameter is read at the
// argument a frame's slot would hold: with a repeated name, the last.
int ParameterRegister(const JsCode* name, uint64_t atom, const JsCompiledCode* unit,
                      JsLeafProgram* program) {
  using P = JsLeafProgram;
  if (name->run != CodeName || name->slot < 0) return -1;
  for (uint64_t i = unit->paramSlots.count; i-- > 0;) {
    if (unit->paramSlots[i] != name->slot) continue;
    for (uint8_t known = 0; known < program->argumentCount; ++known) {
      if (program->arguments[known] == i && program->members[known] == atom) {
        return static_cast<int>(P::kArgumentRegisters + known);
      }
    }
    if (i >= P::kFreeName || program->argumentCount == P::kMaxOperands) return -1;
    program->arguments[program->argumentCount] = static_cast<uint8_t>(i);
    program->members[program->argumentCount] = atom;
    if (atom != 0) ++program->memberReads;
    return static_cast<int>(P::kArgumentRegisters + program->argumentCount++);
  }
  return -1;
}

// The argument register of a free name (one the unit does not declare);
// -1 when the program has no room.
int FreeNameRegister(uint64_t atom, JsLeafProgram* program) {
  using P = JsLeafProgram;
  for (uint8_t known = 0; known < program->argumentCount; ++known) {
    if (program->arguments[known] == P::kFreeName && program->members[known] == atom) {
      return static_cast<int>(P::kArgumentRegisters + known);
    }
  }
  if (program->argumentCount == P::kMaxOperands) return -1;
  program->arguments[program->argumentCount] = P::kFreeName;
  program->members[program->argumentCount] = atom;
  ++program->freeNames;
  return static_cast<int>(P::kArgumentRegisters + program->argumentCount++);
}

// The register that code's value takes in the program, or -1 when a leaf
// is neither an integer literal, a parameter of the unit, a member of one
// nor a free name, or E passes the program's room.
int LeafRegister(const JsCode* code, const JsCompiledCode* unit, JsLeafProgram* program) {
  using P = JsLeafProgram;
  if (code == nullptr) return -1;
  if (code->run == CodeBinary) {
    if (code->peekDepth == 0 || code->code < 0 || code->code > INT32_MAX) return -1;
    const int left = LeafRegister(code->a, unit, program);
    const int right = left < 0 ? -1 : LeafRegister(code->b, unit, program);
    if (right < 0 || program->operatorCount == P::kMaxOperators) return -1;
    P::Operator& op = program->operators[program->operatorCount];
    op.code = static_cast<int32_t>(code->code);
    op.left = static_cast<uint8_t>(left);
    op.right = static_cast<uint8_t>(right);
    return static_cast<int>(P::kOperatorRegisters + program->operatorCount++);
  }
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->node->value;
    if (literal.kind != kKindInteger || program->literalCount == P::kMaxOperands) return -1;
    program->literals[program->literalCount] = literal.integer;
    return static_cast<int>(P::kLiteralRegisters + program->literalCount++);
  }
  if (code->run == CodeMember) {
    // `a.id` of a parameter; `this.x` (no name) and `a.length` are not.
    if (code->code != 0 || code->a == nullptr || code->atom == 0) return -1;
    return ParameterRegister(code->a, code->atom, unit, program);
  }
  if (code->run == CodeName && code->slot < 0 && code->atom != 0) {
    return FreeNameRegister(code->atom, program);
  }
  return ParameterRegister(code, 0, unit, program);
}

}  // namespace

const JsLeafProgram* LeafProgramOf(const JsCompiledCode* unit) {
  const JsCode* statement = unit->body;
  // A body of one statement is most often that statement itself.
  if (statement != nullptr && statement->run == StmtList) {
    statement = statement->count == 1 ? statement->list[0] : nullptr;
  }
  if (statement == nullptr) return nullptr;
  const bool returns_arithmetic = statement->run == StmtReturnArithmetic ||
                                  statement->run == StmtReturnShaped ||
                                  statement->run == StmtReturnPeeked;
  if (!returns_arithmetic) return nullptr;
  const JsCode* value = statement->a;
  if (value == nullptr || value->run != CodeBinary || value->peekDepth == 0) return nullptr;
  auto* program = new (std::nothrow) JsLeafProgram;
  if (program == nullptr) return nullptr;
  if (LeafRegister(value, unit, program) < 0) {
    delete program;
    return nullptr;
  }
  return program;
}
