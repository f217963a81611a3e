// The handlers of compiled code (js_code.h) that the compiler picks.
#pragma once

#include "js_code.h"
#include "script/js_operators.h"
#include "script/js_token.h"

// The right operand of a binary operator, evaluated only when asked.
class CodeOperand final : public JsOperand {
 public:
  CodeOperand(const JsCode* code, JsCodeFrame* frame) : code_(code), frame_(frame) {}
  int Evaluate(BmVariant* out) override { return code_->run(code_, frame_, out); }

 private:
  const JsCode* code_;
  JsCodeFrame* frame_;
};

// --- Expressions (js_code_expression.cpp).
int CodeLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeName(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// kShapeLeftSlot: `o.x` of a name the unit declares (a has its slot).
int CodeMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeIndex(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeMethodCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `s.charCodeAt(i)` (a CodeMethodCall of one argument on a name): the byte
// that TextCodeAt reads, else CodeMethodCall's road.
int CodeTextCodeAt(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The byte of a variable's text at an integer index inside it that
// QuickInteger reads, what charCodeAt answers there while calls are not
// traced: true with *value set; false, with nothing read that has an
// effect, otherwise (an index outside the text answers undefined on the
// general road).
bool TextCodeAt(const JsCode* code, JsCodeFrame* frame, int64_t* value);
// Whether a CodeTextCharAt's character equals text, read without making
// it: false, with nothing evaluated, when CodeTextCharAt would call the
// method.
bool TextCharAtEquals(const JsCode* code, JsCodeFrame* frame, const BmStr& text, bool* same);
// `s.charAt(i)` likewise: the text of the byte at an integer index that
// QuickInteger reads (an empty text outside the text), else CodeMethodCall's
// road.
int CodeTextCharAt(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// Any other path: list[i] is the code of element i (arguments in its list,
// an index in a; null for a name).
int CodePath(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `v[i].x`: a: the name v, b: the index, c: the general path, atom: x.
int CodeIndexMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `v[i].m(...)` of a reading text method m (textMethod): a: the name v, b:
// the index, c: the general path, atom: m, list: the arguments.
int CodeIndexTextCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `o.list[i]` and `o.list[i].x`: a: the name o, constant: the atom of list,
// b: the index, c: the general path, atom: x (0 for the element itself).
int CodeMemberIndex(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeNew(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeBinary(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeBinary of an arithmetic operator whose first operand is a call.
int CodeBinaryComputed(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeBinary of an arithmetic operator whose first operand CodePeek reads
// and whose second one must run (`1 + Count(x)`): an integer first operand
// is read, then the second runs, and two integers combine at once.
int CodeBinaryRunRight(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeBinary's general road once its first operand is held in *left.
int CodeBinaryAfterLeft(const JsCode* code, JsCodeFrame* frame, OwnedValue* left,
                        BmVariant* out);
// `"id=" + i + ";" + s`: a chain of "+" whose first operand is a text
// literal and whose other operands (list, in order) CodePeek reads. When
// every one of them is a text or an integer, the text is made at once
// (what joining them one by one gives); otherwise a, the chain's
// CodeBinary, runs.
int CodeTextChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
constexpr uint32_t kTextChainPieces = 16;
// A chain of "+" with a text literal among its operands, its steps (at
// most kTextChainPieces from this one down; count) joined into one text
// that grows by doubling; a step whose text so far is no text, or whose
// operand is neither a text nor an integer, takes the general rules. list:
// the innermost step's first operand, then every step's second one,
// innermost first.
int CodeTextAppends(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeAssign of a CodeTextChain (b) to a name the unit declares (a) that
// is the chain's first piece (code 0) or its last (code 1) and no other:
// as a statement, on a text, the text grows in its own block.
int CodeAssignTextChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// Whether the code is a "+" whose answer is what running its first
// operand and then CodeBinaryAfterLeft give (null code: no).
// (Each of these handlers' shortcuts gives what that general road gives.)
inline bool CodeAddStep(const JsCode* code) {
  return code != nullptr && code->code == kOpAdd &&
         (code->run == CodeBinary || code->run == CodeBinaryComputed ||
          code->run == CodeBinaryRunRight || code->run == CodeTextAppends);
}
int CodeNot(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeNegate(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// delete, void, typeof and any other code with one operand.
int CodeUnary(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The integer `++` or `--` (code op) makes of value: it wraps, as the
// integer arithmetic of the operators does.
inline int64_t SteppedInteger(int64_t op, int64_t value) {
  const bool up = op == kOpPreInc || op == kOpPostInc;
  return static_cast<int64_t>(static_cast<uint64_t>(value) + (up ? 1u : static_cast<uint64_t>(-1)));
}
// out may be null: the value is not read (an expression statement).
int CodeIncDec(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeComparison(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeConditional(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeComma(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// out may be null for these three: the value is not read (an expression
// statement). CodeAssign stores to a name (a), CodeAssignTarget to a member
// or an element (c: its CodeMember or CodeIndex; null: the tree's road).
int CodeAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeAssignTarget(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeAssign whose value is a CodeIndex (`t = a[i]`): an integer element is
// read in place.
int CodeAssignElement(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeAssign whose value is a member other than `v.length` (`node =
// node.left`): as a statement, a value other than a text that
// PeekMemberCell reads goes into the record without a value in between.
int CodeAssignMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeAssign whose value is a CodeBinary or a CodeTextCodeAt that
// CodePeekInteger may answer (`lo = mid + 1`, `c = s.charCodeAt(i)`): as a
// statement, its integer goes into the record.
int CodeAssignInteger(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeAssign whose value is a literal (`start = -1`, `best = ''`): as a
// statement, the literal is copied straight into the record.
int CodeAssignLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The handler of an assignment to a name (CodeAssign or one of the above)
// for its compiled value, and whether a handler is one of them.
JsCodeFn NameAssignHandler(const JsCode* value);
bool IsNameAssignHandler(JsCodeFn run);
// CodeAssignTarget to a CodeIndex whose value is a name, a literal or a
// CodeIndex (`a[i] = a[j]`): an integer that a filled slot, the literal or
// an element of two slot names holds is stored in the word of an integer
// element of two slot names; everything else is CodeAssignTarget's road.
int CodeStoreElement(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeCompoundAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The same on a name whose right side is no code that CodePeek reads (a
// call, an operator): an integer variable takes the result without the
// general road's questions. out may be null.
int CodeComputedAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CodeComputedAssign whose right side is a CodeBinary (`t += p.x + p.y`):
// two integers that CodePeek reads combine without a value in between.
int CodeBinaryRightAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `+=` on a name the unit declares whose right side is such a name
// (kShapeRightSlot) or an integer literal (kShapeRightConstant): two
// integers add (wrapping) in the record; anything else is CodeCompoundAssign's
// general road. out may be null.
int CodeAddSlotAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeAddConstantAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// op= on a name the unit declares whose right side is a member that
// PeekMemberCell reads (`t += o.a`): two integers combine in the record.
// out may be null.
int CodeMemberRightAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// A member or element (c: its CodeMember or CodeIndex) as the target.
int CodeMemberCompoundAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeMemberIncDec(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeArrayLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// code: 1 when a key repeats (the object then answers its first member of
// the name and its names are not distinct).
int CodeObjectLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The tree's road for any other expression.
int CodeTreeExpression(const JsCode* code, JsCodeFrame* frame, BmVariant* out);

// A condition's truth, as the tree's EvalTruth answers it.
[[nodiscard]] int CodeTruth(const JsCode* code, JsCodeFrame* frame, bool* truth);
// CodeTruth of a comparison whose left side is a CodeCall and whose right
// side a literal (`cmp(x, y) < 0`): the call runs straight, and an integer
// result compares with an integer literal at once.
[[nodiscard]] int CodeCallComparedTruth(const JsCode* code, JsCodeFrame* frame, bool* truth);

// --- Members held as plain values (js_code_member.cpp).
// `o.x = v`, `this.x = v` (c: its CodeMember): CodeAssign's road with the
// store of a number over a plain object's member done in place.
int CodeMemberAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// A compound assignment and ++/-- of a member (c: its CodeMember).
int CodeMemberOpAssign(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int CodeMemberStep(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `this` alone (`return this;` of a class method that chains).
int CodeThis(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The value of a plain object's member or of a member cell that the object
// hands out (BmObject::FindMemberCell), borrowed; null when there is none.
const BmVariant* ReadMemberCell(BmObject* object, uint64_t atom);
// Overwrites the member's cell with a number, bool or date, as SetProperty
// would store it; false, with nothing done, when that is not all SetProperty
// would do.
bool StoreMemberCell(BmObject* object, uint64_t atom, const BmVariant& value);
// ReadMemberCell of a CodeMember's object.
const BmVariant* PeekMemberCell(const JsCode* code, JsCodeFrame* frame);

// --- Statements (js_code_statement.cpp); out is null.
int StmtList(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtList of two statements, a and b.
int StmtPair(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// A function declaration (a: its code), whose name's slot (slot, atom)
// takes the record it adds.
int StmtFunction(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtExpression(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// list: one CodeName a declaration, a its initialiser or null, code 1 when
// the initialiser is one the integer store takes (NameAssignHandler).
int StmtVar(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtIf(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtIf whose condition is a shaped comparison (kShape*).
int StmtIfShaped(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// A ladder `if (c == 38) ... else if (c == 60) ... else ...`: count rungs
// (at least two) that each compare the same name the unit declares with an
// integer literal by == or === (IfLadderRung), each rung's else being the
// next rung.
int StmtIfLadder(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// How many rungs of a ladder an if code whose handler is StmtIfShaped heads
// (counting itself); 0 when it heads none.
uint32_t IfLadderRungs(const JsCode* code);
// StmtIf whose condition compares a name the unit declares with the null
// literal (kShapeLeftSlot, kShapeEqualsNull: `if (node == null)`).
int StmtIfNull(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtIf whose condition compares `v[i].x` (a CodeIndexMember) with a name
// the unit declares or an integer literal (kShapeRightSlot,
// kShapeRightConstant): `if (list[mid].id < key)`.
int StmtIfElementMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtIf whose condition compares a member `o.x` (a CodeMember other than
// `v.length`) with a name the unit declares or an integer literal, either
// way round: `if (key < node.key)`.
int StmtIfMemberCompared(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// Whether a comparison has that shape.
bool IfMemberComparedShape(const JsCode* condition);
// StmtIf whose condition CodeCallComparedTruth answers.
int StmtIfCallCompared(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtIf whose condition is a listed chain of && or || (two operands or
// more), answered as CodeChainTruth answers it.
int StmtIfChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtIfChain of a condition of kShapeConstantPair (`c < 48 || c > 57`).
int StmtIfConstantPair(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The branch of an if that its condition's truth picks, run as a statement.
inline int RunIfBranch(const JsCode* code, JsCodeFrame* frame, bool truth) {
  const JsCode* branch = truth ? code->b : code->c;
  return branch == nullptr ? 0 : branch->run(branch, frame, nullptr);
}
int StmtFor(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtFor whose condition compares a name in a slot with anything and
// whose step is `++` or `--` of a name in a slot.
int StmtForCounted(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtWhile(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// StmtWhile whose condition is a listed chain of && or || (two operands or
// more).
int StmtWhileChain(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtDo(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtReturn(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return n` of a name the unit declares, in a function's unit that runs
// no `finally`: after the return nothing reads the frame's records but its
// end, so a text or an object moves into the completion instead of being
// copied.
int StmtReturnLocal(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return a - b`: a CodeBinary whose operands are shaped (a name the unit
// declares and such a name or an integer literal); two integers are
// combined straight into the completion.
int StmtReturnShaped(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return 0`, `return null`: a literal, copied into the completion.
int StmtReturnLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return f(x)`: a plain call, its answer moved into the completion.
int StmtReturnCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return this.n`, `return o.x`: a CodeMember other than `v.length` whose
// member PeekMemberCell reads.
// `return f(x) + g(y)`: an operator that CodeBinaryComputed runs.
// `return a + k`: an arithmetic operator whose operands CodePeek reads.
int StmtReturnPeeked(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtReturnComputed(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// `return (a - a % b) / b`: arithmetic nested within the depth that
// PeekedArithmetic reads.
int StmtReturnArithmetic(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtReturnMember(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtSwitch(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtForIn(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtWith(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtThrow(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtBreak(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtContinue(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
int StmtTry(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// The tree's road for any other statement.
int StmtTree(const JsCode* code, JsCodeFrame* frame, BmVariant* out);

// The record a plain name reads: its slot when the frame bound one, else
// what FindVariable finds; null when no variable has the name.
[[gnu::always_inline]] inline JsVariable* CodeLookup(const JsCode* code, JsCodeFrame* frame) {
  if (code->slot >= 0) {
    if (JsVariable* variable = frame->slots[code->slot]) return variable;
  }
  return frame->env->FindVariable(code->atom);
}

// The object the first element of a two-element path gives when it is a
// variable's object or `this` (a = the name's code, or null for `this`);
// borrowed; null for anything else.
inline BmObject* CodeFirstObject(const JsCode* code, JsCodeFrame* frame) {
  if (code->a == nullptr) return frame->env->thisObject;
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindObject) return nullptr;
  return variable->value.object;
}

// CodeIndex's own answer when the variable holds an array (exactly
// JsArray) and the index is an integer inside it that CodePeek reads: the
// element, borrowed (a value held in its word through a scratch value of
// the thread that eight further peeks reuse); null otherwise.
const BmVariant* PeekArrayElement(const JsCode* code, JsCodeFrame* frame);

// The value of a literal, a plain name, an element that PeekArrayElement
// answers or a member other than `v.length` that PeekMemberCell answers,
// borrowed; null for other code and for a name without a variable. Reading
// has no effect.
// CodePeek's roads for an element and a name without a filled slot
// (js_code_expression.cpp).
const BmVariant* CodePeekRest(const JsCode* code, JsCodeFrame* frame);
// Always inline: the compiler otherwise leaves it out of line in most
// handlers.
[[gnu::always_inline]] inline const BmVariant* CodePeek(const JsCode* code, JsCodeFrame* frame) {
  if (code->run == CodeName && code->slot >= 0) {
    if (const JsVariable* variable = frame->slots[code->slot]) return &variable->value;
  }
  if (code->run == CodeLiteral) return &code->literal;
  // `v.length` (code 1) is mostly a text's or an array's, which have no
  // cells: CodePeekInteger answers it.
  if (code->run == CodeMember) return code->code == 0 ? PeekMemberCell(code, frame) : nullptr;
  return CodePeekRest(code, frame);
}

// The right operand's integer of a shaped code (kShape*) whose right side
// is an integer literal or a name in a filled slot holding one: true with
// *right set; false, with nothing read, for the general road. A filled
// slot is what CodeLookup would answer, so this reads what CodePeek reads.
inline bool ShapedRightInteger(const JsCode* code, const JsCodeFrame* frame, int64_t* right) {
  if ((code->shape & kShapeRightConstant) != 0) {
    *right = code->constant;
    return true;
  }
  if ((code->shape & kShapeRightSlot) == 0) return false;
  const JsVariable* second = frame->slots[code->b->slot];
  if (second == nullptr || second->value.kind != kKindInteger) return false;
  *right = second->value.integer;
  return true;
}

// Both operands of a shaped code as integers, the left one from a filled
// slot; false, with nothing read, for the general road.
inline bool ShapedIntegers(const JsCode* code, const JsCodeFrame* frame, int64_t* left,
                           int64_t* right) {
  if ((code->shape & kShapeLeftSlot) == 0) return false;
  const JsVariable* first = frame->slots[code->a->slot];
  if (first == nullptr || first->value.kind != kKindInteger) return false;
  if (!ShapedRightInteger(code, frame, right)) return false;
  *left = first->value.integer;
  return true;
}

// CodeTruth, answering a comparison of two integers that CodePeek reads
// without leaving the caller.
// CodeCondition past its shaped integers: peeked integers, else CodeTruth.
[[nodiscard]] int CodePeekedCondition(const JsCode* code, JsCodeFrame* frame, bool* truth);
// CodeTruth of a chain of more than two operands of one && or || whose
// first operand gives a bool, which the compiler listed (JsCode::list):
// each operand's truth in order until one decides (false for &&, true for
// ||), as the operators nested give it. A comparison of two integers read
// in place is answered here; any other operand through CodeCondition.
[[nodiscard]] int CodeChainTruth(const JsCode* code, JsCodeFrame* frame, bool* truth);

inline int CodeCondition(const JsCode* code, JsCodeFrame* frame, bool* truth) {
  if (code->run == CodeComparison) {
    int64_t left = 0;
    int64_t right = 0;
    if (ShapedIntegers(code, frame, &left, &right)) {
      // "<", the loops' comparison, before the operators' table.
      if (code->code == kCmpLt) {
        *truth = left < right;
        return 0;
      }
      if (IntegerComparisonFast(code->code, left, right, truth)) return 0;
    }
  }
  // Out of line, so that loops keep this part inside their own handler.
  return CodePeekedCondition(code, frame, truth);
}

// An integer that CodePeek gives, the `v.length` that CodeMember answers
// for a text or an array held by a variable, an integer member of a plain
// object element that CodeIndexMember reads in place, a text's byte that
// TextCodeAt reads, or what a CodeBinary of
// + - * / % makes of two such integers (at most three operators deep) as
// the operators' integer case does: true with *value set; false, with
// nothing evaluated, for anything else. Reading has no effect.
bool CodePeekInteger(const JsCode* code, JsCodeFrame* frame, int64_t* value);
