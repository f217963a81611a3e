// Compiles a statement list or a function body into JsCode (js_code.h).
#include <new>

#include "base/name_atom_table.h"
#include "js_code_handlers.h"
#include "js_code_shapes.h"
#include "js_eval_helpers.h"
#include "script/js_array.h"
#include "script/js_token.h"

namespace {

using code_shapes::AddToSum;
using code_shapes::ChainPieces;
using code_shapes::ChainTarget;
using code_shapes::ConstantPair;
using code_shapes::Counted;
using code_shapes::HasFinally;
using code_shapes::JoinsText;
using code_shapes::Peekable;
using code_shapes::PeekDepth;
using code_shapes::Shape;
using code_shapes::TextLiteral;

// The atom is interned once, on the first call, and kept in a local static, whose initialisation
// C++ makes thread-safe. Path compares it with the first name of a path, so that `this` is never
// given a slot or looked up as a declared name.
uint64_t ThisAtom() {
  static const uint64_t atom = MemberNameTable().InternText("this");
  return atom;
}

bool IsIncDec(int64_t code) {
  return code == kOpPreInc || code == kOpPreDec || code == kOpPostInc || code == kOpPostDec;
}

// Turns a syntax tree into codes that the unit owns. names_ must be complete before Statement
// runs, because codes take their slots from it while they are made; CompileCode therefore adds the
// parameters, then the collected vars, then compiles. A failed allocation clears ok_, after which
// Statement and Expression return null for everything, so most steps do not check for failure
// themselves. The caller must test ok() at the end and drop the unit when it is false.
class Compiler {
 public:
  explicit Compiler(JsCompiledCode* unit) : unit_(unit) {}
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;
  ~Compiler() { names_.Free(); }

  bool ok() const { return ok_; }

  // The slot of a name; a new one unless the name has one already.
  int32_t AddName(uint64_t atom) {
    // A slot is the name's index in names_, so entries are never removed or reordered. -1 is
    // returned only when memory runs out, and ok_ is cleared with it.
    int32_t slot = SlotOf(atom);
    if (slot >= 0) return slot;
    if (names_.Append(atom) != 0) {
      ok_ = false;
      return -1;
    }
    return static_cast<int32_t>(names_.count - 1);
  }
  uint32_t SlotCount() const { return static_cast<uint32_t>(names_.count); }

  // Gives a slot to every name that a `var` the unit compiles declares.
  void CollectVars(const JsSyntaxNode* node) {
    // Walks statements only: expressions and the bodies of nested functions are not entered, so a
    // `var` inside an inner function gets no slot here. A null child, such as a missing else, ends
    // the walk of that branch.
    if (node == nullptr) return;
    switch (node->kind) {
      case kNodeStatementList:
        for (const JsSyntaxNode* item : node->items) CollectVars(item);
        break;
      case kNodeVar:
        for (const JsVarDecl* decl : node->declarations) AddName(decl->name);
        break;
      case kNodeFunction:
        // A declaration binds its name as `var` does (refused when the
        // frame has it already), so the record it adds is the first.
        if (node->funcName != 0) AddName(node->funcName);
        break;
      case kNodeIf:
      case kNodeTry:
        CollectVars(node->body);
        CollectVars(node->left);
        CollectVars(node->right);
        break;
      case kNodeFor:
        CollectVars(node->left);
        CollectVars(node->body);
        break;
      case kNodeWhile:
      case kNodeDoWhile:
      case kNodeForIn:
      case kNodeWith:
        CollectVars(node->body);
        break;
      case kNodeSwitch:
        for (const JsSyntaxNode* item : node->items) CollectVars(item);
        break;
      default:
        break;
    }
  }

  // A function's unit whose body runs no `finally` (HasFinally) may move
  // a returned local out of its record.
  void SetReturnsMove(bool on) { returnsMove_ = on; }

  const JsCode* Statement(const JsSyntaxNode* node);
  const JsCode* Expression(const JsSyntaxNode* node);

 private:
  // A linear scan. -1 means the unit declares no such name; the code then keeps slot -1 and the
  // name has to be found by its atom.
  int32_t SlotOf(uint64_t atom) const {
    for (uint64_t i = 0; i < names_.count; ++i) {
      if (names_[i] == atom) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // The code is handed to the unit at once, so a caller that gives up halfway may simply drop its
  // pointer: the unit's destructor frees it. When the append fails the unit does not hold the
  // code, hence the delete here.
  JsCode* New(JsCodeFn run, const JsSyntaxNode* node) {
    auto* code = new (std::nothrow) JsCode();
    if (code == nullptr || unit_->codes.Append(code) != 0) {
      delete code;
      ok_ = false;
      return nullptr;
    }
    code->run = run;
    code->node = node;
    return code;
  }
  // A literal, its value copied into the code; null when the copy of a
  // text finds no memory.
  JsCode* Literal(const JsSyntaxNode* node) {
    JsCode* code = New(CodeLiteral, node);
    if (code == nullptr) return nullptr;
    code->literal = node->value;
    // Copying a text has no status to return, so a copy whose length differs from the source's is
    // the sign that memory ran out.
    if (code->literal.kind == kKindString && code->literal.text.length != node->value.text.length) {
      ok_ = false;
      return nullptr;
    }
    return code;
  }
  // A list of n codes for code (count set); false when memory runs out.
  bool NewList(JsCode* code, uint64_t n) {
    // The count is set even when n is 0, and no list is made then. The entries of a new list are
    // not initialised, so a caller must fill all of them before anything reads the list. The list
    // belongs to the unit, not to the code.
    code->count = static_cast<uint32_t>(n);
    if (n == 0) return true;
    auto* list = new (std::nothrow) const JsCode*[n];
    if (list == nullptr || unit_->lists.Append(list) != 0) {
      delete[] list;
      ok_ = false;
      return false;
    }
    code->list = list;
    return true;
  }
  // A name read by CodeLookup (not run on its own when node is not the
  // name's own path).
  JsCode* Name(uint64_t atom, const JsSyntaxNode* node) {
    // The slot is fixed here, at compile time, so a name must already be in names_ for its code to
    // use a slot.
    JsCode* code = New(CodeName, node);
    if (code != nullptr) {
      code->atom = atom;
      code->slot = SlotOf(atom);
    }
    return code;
  }
  // The fallback for a shape that has no code of its own: the node is evaluated by the syntax tree
  // instead.
  JsCode* Tree(const JsSyntaxNode* node) { return New(CodeTreeExpression, node); }
  // `a < b && c == d && e != f`: the operands of a chain of one operator,
  // && or ||, whose first operand gives a bool, in order in code's list
  // (CodeTruth answers them one by one). The chain's left side is itself
  // such a chain or that first operand. Nothing is set for any other code.
  void ConditionChain(JsCode* code) {
    // Operands are compiled first, so chains grow from the inside out. For `a < b && c == d && e
    // != f` the inner && has a comparison on its left and lists 2 operands; the outer && finds a
    // left side of the same operator with count 2, copies those and adds `e != f`, giving 3.
    const JsCode* left = code->a;
    if (left == nullptr || code->b == nullptr) return;
    const bool same = left->run == CodeBinary && left->code == code->code;
    // The left side has the same operator but no list, as in `x && y && z` where x is a plain
    // name, so this code gets none either.
    if (same && left->count == 0) return;
    if (!same && left->run != CodeComparison &&
        !(left->run == CodeBinary && (left->code == kOpAnd || left->code == kOpOr))) {
      return;
    }
    // A left side of the other operator, as in `(p || q) && r`, counts as one operand. A chain
    // that would pass kConditionChainMax operands gets no list, and as its count stays 0, neither
    // does a longer chain built on it.
    const uint32_t first = same ? left->count : 1;
    if (first >= kConditionChainMax || !NewList(code, first + 1)) return;
    auto* list = const_cast<const JsCode**>(code->list);
    for (uint32_t i = 0; i < first; ++i) list[i] = same ? left->list[i] : left;
    list[first] = code->b;
  }
  JsCode* Path(const JsSyntaxNode* node);
  // A path none of the shapes above fits, resolved as the tree resolves it.
  JsCode* GeneralPath(const JsSyntaxNode* node);
  JsCode* Operator(const JsSyntaxNode* node);
  // Fills the list even when an argument fails, since Expression then returns null. Several
  // callers ignore the result: ok_ carries the failure to CompileCode.
  bool Args(JsCode* code, const TArray<JsSyntaxNode*>& args) {
    if (!NewList(code, args.count)) return false;
    auto* list = const_cast<const JsCode**>(code->list);
    for (uint64_t i = 0; i < args.count; ++i) list[i] = Expression(args[i]);
    return ok_;
  }
  JsCode* ObjectLiteral(const JsSyntaxNode* node);
  // The member or element code of a store target; null for other shapes.
  const JsCode* Target(const JsSyntaxNode* node) {
    // Path may return one of its other codes, for example CodeIndexMember for `v[i].x`. That code
    // is then not used, but stays in the unit until the unit is deleted. Callers either hand the
    // whole node to the tree or keep a null target.
    if (node == nullptr || node->kind != kNodePath || !ok_) return nullptr;
    const JsCode* code = Path(node);
    return code != nullptr && (code->run == CodeMember || code->run == CodeIndex) ? code : nullptr;
  }

  // Sets code->sum when the + or - code is a JsIndexSum of at most
  // kIndexSumOperators operators (a tree that ComputedIndex walks too).
  void IndexSum(JsCode* code) {
    // The sum is built on the stack and moved to the heap only when the shape fits and has at
    // least one entry, so an unsuitable operator costs no allocation.
    JsIndexSum sum;
    int operators = 0;
    if (!AddToSum(code, false, &sum, &operators) || sum.count == 0) return;
    auto* kept = new (std::nothrow) JsIndexSum(sum);
    if (kept == nullptr || unit_->sums.Append(kept) != 0) {
      delete kept;
      ok_ = false;
      return;
    }
    code->sum = kept;
  }

  // A CodeTextChain for the "+" code when its chain has that shape, else
  // null (and nothing made).
  JsCode* TextChain(JsCode* add) {
    // The pieces are gathered into a local array first, so nothing is allocated for a chain that
    // does not fit. With the pieces `n` and 'px' the first is a name and the second a text
    // literal, which fits; with `a` and `b` as the first two, neither is a literal and the result
    // is null.
    const JsCode* pieces[kTextChainPieces];
    uint32_t count = 0;
    if (!ChainPieces(add, pieces, &count) || count < 2) return nullptr;
    // A first operand other than a text literal is a name, a member or an
    // element of a declared name at a declared name (`a[i]`): an index
    // that runs code would make every run decline.
    const JsCode* first = pieces[0];
    const bool named = first->run == CodeName || (first->run == CodeMember && first->code == 0) ||
                       (first->run == CodeIndex &&
                        first->shape == (kShapeLeftSlot | kShapeRightSlot));
    if (!TextLiteral(first) && !(named && TextLiteral(pieces[1]))) return nullptr;
    JsCode* chain = New(CodeTextChain, add->node);
    if (chain == nullptr || !NewList(chain, count)) return nullptr;
    auto* list = const_cast<const JsCode**>(chain->list);
    for (uint32_t i = 0; i < count; ++i) list[i] = pieces[i];
    // The ordinary "+" stays reachable behind the chain, for a run in which the chain declines.
    chain->a = add;
    return chain;
  }

  // CodeTextAppends for a "+" that JoinsText, its operands listed.
  void TextAppends(JsCode* add) {
    // Walks down the left operands, so steps holds the outermost "+" first. For `a + b + c + d` it
    // holds the additions of d, c and b, and the list becomes a, b, c, d. At least one step must
    // be found, as steps[count - 1] is read below. When the walk stops at kTextChainPieces,
    // list[0] is the remaining left part as a whole.
    const JsCode* steps[kTextChainPieces];
    uint32_t count = 0;
    for (const JsCode* step = add; count < kTextChainPieces && CodeAddStep(step); step = step->a) {
      steps[count++] = step;
    }
    if (!NewList(add, count + 1)) return;
    auto* list = const_cast<const JsCode**>(add->list);
    list[0] = steps[count - 1]->a;
    for (uint32_t i = 0; i < count; ++i) list[i + 1] = steps[count - 1 - i]->b;
    // NewList set count to the list's length; from here it is the number of appended operands, one
    // less. For `a + b + c + d` the list has 4 entries and count is 3, so loops over the appended
    // operands run from 1 to count inclusive.
    add->count = count;
    add->run = CodeTextAppends;
    // The step below now runs only as a step of this chain: its texts go.
    if (count > 1) DropTextPieces(const_cast<JsCode*>(steps[1]));
    // Called after count and list are final, since the piece table is sized and indexed by them.
    TextPieces(add);
  }
  // Frees the block of a "+" that has become part of a longer chain. Dropping the next step alone
  // is enough: when that step was built it dropped the block of the one below it, so at most one
  // block is left along the chain.
  void DropTextPieces(JsCode* step) {
    if (step->textPieces == nullptr) return;
    const char* block = reinterpret_cast<const char*>(step->textPieces);
    step->textPieces = nullptr;
    TArray<char*>& texts = unit_->texts;
    // textPieces is the start of its block, so the address identifies the entry in texts. The
    // search runs from the end because the block was added recently, and the last entry fills the
    // gap, as the order of texts carries no meaning.
    for (uint64_t i = texts.count; i-- > 0;) {
      if (texts[i] != block) continue;
      delete[] texts[i];
      texts[i] = texts[texts.count - 1];
      (void)texts.SetCount(texts.count - 1);  // shrinking cannot fail
      return;
    }
  }
  // JsCode::textPieces of a CodeTextAppends whose list is made, when any
  // operand after the first is a text literal (the first one runs). A
  // missing block only leaves the literals to be read where they are.
  void TextPieces(JsCode* add) {
    // Literals adding up to more than this are not copied.
    constexpr uint64_t kMaxBytes = 4096;
    uint64_t bytes = 0;
    bool any = false;
    for (uint32_t i = 1; i <= add->count; ++i) {
      if (!TextLiteral(add->list[i])) continue;
      any = true;
      bytes += add->list[i]->literal.text.length;
    }
    if (!any || bytes > kMaxBytes) return;
    // One block holds the table and, behind it, the characters. The table comes first because the
    // start of a new char array is suitably aligned for it. For `a + 'px' + b + ';'` the table has
    // 4 entries and 3 bytes follow: entry 1 points at 'px' with length 2, and entry 3 at ';' with
    // length 1.
    const uint64_t table = (add->count + 1) * sizeof(JsTextPiece);
    char* block = new (std::nothrow) char[table + bytes];
    // ok_ is left alone on purpose: the pieces only speed up a run, so their absence must not
    // discard the unit.
    if (block == nullptr || unit_->texts.Append(block) != 0) {
      delete[] block;
      return;
    }
    // Indexes match those of add->list. Entry 0 and the entries of operands that are not text
    // literals are not filled in.
    auto* pieces = new (block) JsTextPiece[add->count + 1];
    char* at = block + table;
    for (uint32_t i = 1; i <= add->count; ++i) {
      if (!TextLiteral(add->list[i])) continue;
      const BmStr& text = add->list[i]->literal.text;
      if (text.length != 0) memcpy(at, text.Text(), text.length);
      pieces[i] = {at, text.length};
      at += text.length;
    }
    add->textPieces = pieces;
  }

  // Not owned: CompileCode makes the unit and deletes it on failure.
  JsCompiledCode* unit_;
  // The declared names, in slot order: parameters first, then what CollectVars finds.
  TArray<uint64_t> names_;
  // Once false it stays false, and the unit must not be used.
  bool ok_ = true;
  // Read only when a `return` of a plain local is compiled.
  bool returnsMove_ = false;
};

// Tries the special shapes from the most specific on and leaves the rest to GeneralPath. The
// shapes that carry a general path in c compile their index, and any arguments, twice: once for
// the quick read and once for that path. Null is returned only after a failed allocation.
JsCode* Compiler::Path(const JsSyntaxNode* node) {
  if (uint64_t name = JsCodeAccess::PlainName(node); name != 0) return Name(name, node);
  const TArray<JsPathElem*>& path = node->path;
  if (path.count == 1 && path[0]->elemKind == kPathCall) {
    JsCode* code = New(CodeCall, node);
    if (code == nullptr) return nullptr;
    code->atom = path[0]->name;
    code->slot = SlotOf(code->atom);
    Args(code, path[0]->args);
    return code;
  }
  if (path.count == 1 && path[0]->elemKind == kPathName && path[0]->name == ThisAtom()) {
    return New(CodeThis, node);
  }
  if (path.count == 3 && path[0]->elemKind == kPathName && path[0]->name != ThisAtom() &&
      path[1]->elemKind == kPathIndex && path[1]->index != nullptr &&
      path[2]->elemKind == kPathName) {
    // `v[i].x` reads a plain object element's member where it lies; every
    // other value takes the general path, compiled beside it.
    const JsCode* general = GeneralPath(node);
    JsCode* code = general != nullptr ? New(CodeIndexMember, node) : nullptr;
    if (code == nullptr) return nullptr;
    // This name carries the whole path's node, not one of its own, so it serves only to be looked
    // up and must not be run as an expression.
    code->a = Name(path[0]->name, node);
    code->b = Expression(path[1]->index);
    code->c = general;
    code->atom = path[2]->name;
    Shape(code);
    return code;
  }
  // Null for a method name ReadOnlyStringMethod does not know; such a call on an element ends in
  // GeneralPath.
  const JsMethodFn text_method =
      path.count == 3 && path[2]->elemKind == kPathCall ? ReadOnlyStringMethod(path[2]->name)
                                                        : nullptr;
  if (text_method != nullptr && path[0]->elemKind == kPathName && path[0]->name != ThisAtom() &&
      path[1]->elemKind == kPathIndex && path[1]->index != nullptr) {
    // `lines[i].split(',')`: a reading text method on a text element where
    // it lies; every other value takes the general path, compiled beside it.
    const JsCode* general = GeneralPath(node);
    JsCode* code = general != nullptr ? New(CodeIndexTextCall, node) : nullptr;
    if (code == nullptr) return nullptr;
    code->a = Name(path[0]->name, node);
    code->b = Expression(path[1]->index);
    code->c = general;
    code->atom = path[2]->name;
    code->textMethod = text_method;
    Args(code, path[2]->args);
    Shape(code);
    return code;
  }
  if ((path.count == 3 || path.count == 4) && path[0]->elemKind == kPathName &&
      path[0]->name != ThisAtom() && path[1]->elemKind == kPathName &&
      path[2]->elemKind == kPathIndex && path[2]->index != nullptr &&
      (path.count == 3 || path[3]->elemKind == kPathName)) {
    // `o.list[i]` and `o.list[i].x` read an element of an array member of
    // a plain object (and a plain object element's member) where they lie;
    // every other value takes the general path, compiled beside it.
    const JsCode* general = GeneralPath(node);
    JsCode* code = general != nullptr ? New(CodeMemberIndex, node) : nullptr;
    if (code == nullptr) return nullptr;
    code->a = Name(path[0]->name, node);
    // The array member's atom travels in constant, because atom is needed for the trailing name.
    // `o.list[i]` leaves atom 0, while `o.list[i].x` sets it to x; 0 therefore tells the two forms
    // apart.
    code->constant = static_cast<int64_t>(path[1]->name);
    code->b = Expression(path[2]->index);
    code->c = general;
    code->atom = path.count == 4 ? path[3]->name : 0;
    return code;
  }
  if (path.count != 2 || path[0]->elemKind != kPathName) return GeneralPath(node);
  const bool is_this = path[0]->name == ThisAtom();
  const JsPathElem& second = *path[1];
  JsCode* code = nullptr;
  if (second.elemKind == kPathName) {
    code = New(CodeMember, node);
    if (code == nullptr) return nullptr;
    code->atom = second.name;
    // `length` on anything but `this` is marked 1. The shortcuts for plain members elsewhere in
    // this compiler, such as StmtReturnMember and CodeMemberRightAssign, test for 0 and so pass it
    // by.
    code->code = !is_this && second.name == LengthAtom() ? 1 : 0;
    if (!is_this && SlotOf(path[0]->name) >= 0) code->shape = kShapeLeftSlot;  // a slot's object
  } else if (second.elemKind == kPathCall) {
    code = New(CodeMethodCall, node);
    if (code == nullptr) return nullptr;
    code->atom = second.name;
    // Both lookups are done once here and kept in the code. `this` gets no text method, so
    // `this.charAt(0)` remains a CodeMethodCall.
    code->arrayMethod = JsArray::methods.Lookup(second.name);
    if (!is_this) code->textMethod = ReadOnlyStringMethod(second.name);
    Args(code, second.args);
    // Args must have run before this test, since it sets count. Exactly one argument is required:
    // `s.charAt()` and `s.charAt(1, 2)` keep the ordinary method call.
    if (code->count == 1 && code->textMethod == StringCharCodeAtHandler()) {
      code->run = CodeTextCodeAt;
    } else if (code->count == 1 && code->textMethod == StringCharAtHandler()) {
      code->run = CodeTextCharAt;
    }
  } else if (!is_this && second.index != nullptr) {
    code = New(CodeIndex, node);
    if (code == nullptr) return nullptr;
    code->b = Expression(second.index);
  } else {
    return GeneralPath(node);
  }
  // For `this` a stays null, which is how a member or method code tells that its object is `this`.
  if (!is_this) code->a = Name(path[0]->name, node);
  // `a[i]` of two names the unit declares reads both from their slots.
  if (code->run == CodeIndex) Shape(code);
  return code;
}

// Makes a list parallel to the path: null for a name, a holder with the arguments for a call, a
// holder with the index in a for an index. For `f(x).y[i]` that is a holder listing x, null, and a
// holder whose a is i.
JsCode* Compiler::GeneralPath(const JsSyntaxNode* node) {
  const TArray<JsPathElem*>& path = node->path;
  if (path.count == 0) return Tree(node);
  JsCode* code = New(CodePath, node);
  if (code == nullptr || !NewList(code, path.count)) return nullptr;
  auto* list = const_cast<const JsCode**>(code->list);
  for (uint64_t i = 0; i < path.count; ++i) {
    const JsPathElem& elem = *path[i];
    // Set first because NewList leaves entries uninitialised, and a name element keeps this null.
    list[i] = nullptr;
    if (elem.elemKind == kPathCall) {
      JsCode* element = New(CodeTreeExpression, node);  // only its arguments run
      if (element == nullptr || !Args(element, elem.args)) return nullptr;
      list[i] = element;
    } else if (elem.elemKind == kPathIndex) {
      // The half-filled CodePath is given up here; it stays in the unit unreached and is freed
      // with it.
      if (elem.index == nullptr) return Tree(node);
      JsCode* element = New(CodeTreeExpression, node);  // only its index runs
      if (element == nullptr) return nullptr;
      element->a = Expression(elem.index);
      list[i] = element;
    }
  }
  return code;
}

// Steps are sorted out first, then the binary operators from kOpOr to kOpMod, then `new`, then the
// unary operators above kOpMod. The range tests depend on the order of the operator constants, so
// a new one must be placed with care.
JsCode* Compiler::Operator(const JsSyntaxNode* node) {
  const int64_t op = node->expr.code;
  JsCode* code = nullptr;
  if (IsIncDec(op)) {
    const JsSyntaxNode* operand = node->body;
    const uint64_t name = operand != nullptr ? JsCodeAccess::PlainName(operand) : 0;
    if (name != 0) {
      code = New(CodeIncDec, node);
      if (code != nullptr) code->a = Name(name, operand);
    } else {
      // A member target gives CodeMemberStep and an element target CodeMemberIncDec. An operand of
      // another shape, as in `v[i].x++`, goes to the tree.
      const JsCode* target = Target(operand);
      if (target == nullptr) return Tree(node);
      code = New(target->run == CodeMember ? CodeMemberStep : CodeMemberIncDec, node);
      if (code != nullptr) code->c = target;
    }
  } else if (op >= kOpOr && op <= kOpMod && node->left != nullptr && node->right != nullptr) {
    code = New(CodeBinary, node);
    if (code != nullptr) {
      // Set before the helpers below are called, not just at the end: ConditionChain compares it
      // with the left operand's operator.
      code->code = op;
      code->a = Expression(node->left);
      code->b = Expression(node->right);
      Shape(code);
      if (op == kOpAnd || op == kOpOr) {
        ConditionChain(code);
        if (ConstantPair(code)) code->shape |= kShapeConstantPair;
      }
      // Must come before the choice of CodeBinaryRunRight, which asks whether the depth is 0.
      if (op >= kOpAdd) code->peekDepth = PeekDepth(code);
      if (op == kOpAdd || op == kOpSub) IndexSum(code);
      // ok_ is tested because an operand may be null after a failed allocation. When a chain is
      // made it replaces this code, so none of the choices below apply.
      if (op == kOpAdd && ok_) {
        if (JsCode* chain = TextChain(code)) return chain;
      }
      if (op >= kOpAdd && code->a != nullptr &&
          (code->a->run == CodeCall || code->a->run == CodeMethodCall ||
           code->a->run == CodeBinaryComputed || code->a->run == CodeBinaryRunRight)) {
        // The mark spreads up the left side: in `f(x) - 1 - 2` the inner subtraction has a call on
        // its left and becomes computed, and the outer one follows because its left operand is
        // computed.
        code->run = CodeBinaryComputed;
      } else if (op >= kOpAdd && code->peekDepth == 0 && code->a != nullptr &&
                 code->b != nullptr && Peekable(code->a) && !Peekable(code->b)) {
        code->run = CodeBinaryRunRight;
      }
      // Comes last, as TextAppends overrides the run function chosen just above.
      if (op == kOpAdd && JoinsText(code)) TextAppends(code);
    }
  } else if (op == kOpNew && node->left != nullptr) {
    code = New(CodeNew, node);
    if (code == nullptr) return nullptr;
    code->a = Expression(node->left);
    Args(code, node->items);
  } else if (node->left != nullptr && op > kOpMod) {
    code = New(op == kOpNot ? CodeNot : op == kOpNegate ? CodeNegate : CodeUnary, node);
    if (code != nullptr) code->a = Expression(node->left);
  } else {
    return Tree(node);
  }
  if (code != nullptr) code->code = op;
  return code;
}

// All keys are checked before any code is made. One key that is not a single plain name sends the
// whole literal to the tree, so a literal is never split between the two.
JsCode* Compiler::ObjectLiteral(const JsSyntaxNode* node) {
  for (const JsMemberPair* pair : node->members) {
    const JsSyntaxNode* key = pair->key;
    if (key->kind != kNodePath || key->path.count != 1 || key->path[0]->elemKind != kPathName) {
      return Tree(node);
    }
  }
  JsCode* code = New(CodeObjectLiteral, node);
  if (code == nullptr || !NewList(code, node->members.count)) return nullptr;
  auto* list = const_cast<const JsCode**>(code->list);
  for (uint64_t i = 0; i < node->members.count; ++i) {
    const JsMemberPair* pair = node->members[i];
    // A holder for one member: the key in atom, the value's code in a.
    JsCode* member = New(CodeTreeExpression, pair->value);
    if (member == nullptr) return nullptr;
    member->atom = pair->key->path[0]->name;
    member->a = Expression(pair->value);
    list[i] = member;
    for (uint64_t j = 0; j < i; ++j) {
      // Found once here so that a run need not compare keys. In `{a: 1, b: 2, a: 3}` the third key
      // equals the first and sets the flag; without a repeat it stays 0.
      if (list[j]->atom == member->atom) code->code = 1;  // a key repeats
    }
  }
  return code;
}

// Null means either that there was no node, which is normal for an omitted part, or that memory
// ran out; ok_ tells which. A node with a required operand missing goes to the tree.
const JsCode* Compiler::Expression(const JsSyntaxNode* node) {
  if (node == nullptr || !ok_) return nullptr;
  JsCode* code = nullptr;
  switch (node->kind) {
    case kNodeLiteral:
      return Literal(node);
    case kNodePath:
      return Path(node);
    case kNodeOperator:
      return Operator(node);
    case kNodeComparison:
      if (node->left == nullptr || node->right == nullptr) return Tree(node);
      code = New(CodeComparison, node);
      if (code == nullptr) return nullptr;
      code->code = node->expr.code;
      code->a = Expression(node->left);
      code->b = Expression(node->right);
      Shape(code);
      // Only a null on the right counts, so `x == null` gets the flag and `null == x` does not.
      // The text flag below is narrower still: it leaves out the strict comparisons.
      if (code->b != nullptr && code->b->run == CodeLiteral &&
          code->b->node->value.kind == kKindNull &&
          (code->code == kCmpEq || code->code == kCmpNe || code->code == kCmpStrictEq ||
           code->code == kCmpStrictNe)) {
        code->shape |= kShapeEqualsNull;
      }
      if (code->b != nullptr && code->b->run == CodeLiteral &&
          code->b->node->value.kind == kKindString &&
          (code->code == kCmpEq || code->code == kCmpNe)) {
        code->shape |= kShapeRightText;
      }
      if (code->a != nullptr && code->a->run == CodeMember && code->a->code == 0) {
        code->shape |= kShapeLeftMember;
      }
      return code;
    case kNodeConditional:
      if (node->expr.node == nullptr || node->left == nullptr || node->right == nullptr) {
        return Tree(node);
      }
      code = New(CodeConditional, node);
      if (code == nullptr) return nullptr;
      code->a = Expression(node->expr.node);
      code->b = Expression(node->left);
      code->c = Expression(node->right);
      return code;
    case kNodeComma:
    case kNodeArray:
      code = New(node->kind == kNodeComma ? CodeComma : CodeArrayLiteral, node);
      if (code != nullptr) Args(code, node->items);
      return code;
    case kNodeAssign:
      if (node->left == nullptr || node->right == nullptr) return Tree(node);
      code = New(CodeAssign, node);
      if (code == nullptr) return nullptr;
      if (uint64_t name = JsCodeAccess::PlainName(node->left); name != 0) {
        code->a = Name(name, node->left);
      } else {
        // The target's code may be null here, as for `v[i].x = 1`. CodeAssignTarget is then kept,
        // and the value is still compiled.
        code->run = CodeAssignTarget;
        code->c = Target(node->left);
        if (code->c != nullptr && code->c->run == CodeMember) code->run = CodeMemberAssign;
      }
      code->b = Expression(node->right);
      if (code->b != nullptr && code->run == CodeAssign && code->a != nullptr) {
        // The handler depends on the value's code, so the value must be compiled first. A text
        // chain assigned to a name with a slot is refined further when ChainTarget finds that name
        // in the chain; the position it gives is kept in code, and a negative one means not found.
        code->run = NameAssignHandler(code->b);
        if (code->b->run == CodeTextChain && code->a->slot >= 0) {
          if (const int at = ChainTarget(code->b, code->a); at >= 0) {
            code->run = CodeAssignTextChain;
            code->code = at;
          }
        }
      } else if (code->b != nullptr && code->run == CodeAssignTarget && code->c != nullptr &&
                 code->c->run == CodeIndex &&
                 (code->b->run == CodeName || code->b->run == CodeIndex ||
                  code->b->run == CodeLiteral)) {
        // Only for values that are a name, an element or a literal: `a[i] = b[j]` qualifies, `a[i]
        // = f()` stays a CodeAssignTarget.
        code->run = CodeStoreElement;
      }
      return code;
    case kNodeCompoundAssign: {
      const uint64_t name = node->left != nullptr ? JsCodeAccess::PlainName(node->left) : 0;
      const JsCode* target = name == 0 ? Target(node->left) : nullptr;
      // Unlike a plain assignment, a compound one needs a target with a code of its own; without
      // it the whole node goes to the tree.
      if ((name == 0 && target == nullptr) || node->right == nullptr) return Tree(node);
      code = New(name != 0                   ? CodeCompoundAssign
                 : target->run == CodeMember ? CodeMemberOpAssign
                                             : CodeMemberCompoundAssign,
                 node);
      if (code == nullptr) return nullptr;
      code->code = node->expr.code;
      if (name != 0) code->a = Name(name, node->left);
      code->c = target;
      code->b = Expression(node->right);
      if (name != 0) {
        // Refines the run function by the right side, and only for a plain name as target. With n
        // and k declared in the unit, `n += k` becomes CodeAddSlotAssign and `n += 1`
        // CodeAddConstantAssign.
        Shape(code);
        if (!Peekable(code->b)) {
          code->run = code->b->run == CodeBinary ? CodeBinaryRightAssign : CodeComputedAssign;
        } else if (code->code == kOpAdd && (code->shape & kShapeLeftSlot) != 0) {
          if ((code->shape & kShapeRightSlot) != 0) code->run = CodeAddSlotAssign;
          if ((code->shape & kShapeRightConstant) != 0) code->run = CodeAddConstantAssign;
        }
        // Tested last so that it wins over the choices above, and for any operator: `n -= o.size`
        // becomes CodeMemberRightAssign when n has a slot. A `length` member is excluded by its
        // code of 1.
        if ((code->shape & kShapeLeftSlot) != 0 && code->b->run == CodeMember &&
            code->b->code == 0) {
          code->run = CodeMemberRightAssign;
        }
      }
      return code;
    }
    case kNodeObject:
      return ObjectLiteral(node);
    default:
      return Tree(node);
  }
}

const JsCode* Compiler::Statement(const JsSyntaxNode* node) {
  if (node == nullptr || !ok_) return nullptr;
  JsCode* code = nullptr;
  // Relies on the order of the node kinds: those from kNodeComma on are expressions, except
  // kNodeClass, which falls to the tree at the end of the switch.
  if (node->kind >= kNodeComma && node->kind != kNodeClass) {
    const JsCode* value = Expression(node);
    // An assignment or a step is told that its value is not read.
    if (value == nullptr || value->run == CodeAssign || value->run == CodeAssignTarget ||
        value->run == CodeAssignElement || value->run == CodeStoreElement ||
        value->run == CodeCompoundAssign || IsNameAssignHandler(value->run) ||
        value->run == CodeComputedAssign || value->run == CodeBinaryRightAssign ||
        value->run == CodeAddSlotAssign || value->run == CodeAddConstantAssign ||
        value->run == CodeMemberRightAssign || value->run == CodeMemberCompoundAssign ||
        value->run == CodeIncDec || value->run == CodeMemberOpAssign) {
      return value;
    }
    // A named function standing as a statement binds its name, so it needs the slot CollectVars
    // gave it. An unnamed one is an ordinary expression whose value is dropped.
    const bool declares = node->kind == kNodeFunction && node->funcName != 0;
    code = New(declares ? StmtFunction : StmtExpression, node);
    if (code != nullptr) {
      code->a = value;
      if (declares) {
        code->atom = node->funcName;
        code->slot = SlotOf(node->funcName);
      }
    }
    return code;
  }
  switch (node->kind) {
    case kNodeStatementList: {
      code = New(StmtList, node);
      if (code == nullptr || !NewList(code, node->items.count)) return nullptr;
      auto* list = const_cast<const JsCode**>(code->list);
      for (uint64_t i = 0; i < node->items.count; ++i) list[i] = Statement(node->items[i]);
      // A list of exactly two statements is also reachable through a and b, which spares a loop;
      // the list itself stays filled.
      if (node->items.count == 2 && list[0] != nullptr && list[1] != nullptr) {
        code->run = StmtPair;
        code->a = list[0];
        code->b = list[1];
      }
      return code;
    }
    case kNodeVar: {
      code = New(StmtVar, node);
      if (code == nullptr || !NewList(code, node->declarations.count)) return nullptr;
      auto* list = const_cast<const JsCode**>(code->list);
      for (uint64_t i = 0; i < node->declarations.count; ++i) {
        const JsVarDecl* decl = node->declarations[i];
        JsCode* entry = Name(decl->name, node);
        if (entry == nullptr) return nullptr;
        // Null for a declaration without an initialiser, as in `var x;`. The entry's code is 1
        // only when NameAssignHandler would pick CodeAssignInteger for the same value.
        entry->a = Expression(decl->init);
        entry->code = entry->a != nullptr && NameAssignHandler(entry->a) == CodeAssignInteger;
        list[i] = entry;
      }
      return code;
    }
    case kNodeIf:
      code = New(StmtIf, node);
      if (code == nullptr) return nullptr;
      // The condition and both branches are compiled before a run function is picked, as
      // IfLadderRungs examines the finished statement. The first shape that fits wins, so the
      // order of the tests below matters, and a condition that fits none keeps StmtIf.
      code->a = Expression(node->expr.node);
      code->b = Statement(node->left);
      code->c = Statement(node->right);
      if (code->a != nullptr && code->a->run == CodeComparison &&
          (code->a->shape & kShapeLeftSlot) != 0 &&
          (code->a->shape & (kShapeRightSlot | kShapeRightConstant)) != 0) {
        code->run = StmtIfShaped;
        if (const uint32_t rungs = IfLadderRungs(code); rungs != 0) {
          code->run = StmtIfLadder;
          // Holds the number of rungs for StmtIfLadder only; the other forms leave it unset.
          code->count = rungs;
        }
      } else if (code->a != nullptr && code->a->run == CodeComparison &&
                 (code->a->shape & (kShapeLeftSlot | kShapeEqualsNull)) ==
                     (kShapeLeftSlot | kShapeEqualsNull)) {
        code->run = StmtIfNull;
      } else if (code->a != nullptr && code->a->run == CodeComparison && code->a->a != nullptr &&
                 code->a->a->run == CodeIndexMember &&
                 (code->a->shape & (kShapeRightSlot | kShapeRightConstant)) != 0) {
        code->run = StmtIfElementMember;
      } else if (code->a != nullptr && code->a->run == CodeComparison &&
                 IfMemberComparedShape(code->a)) {
        code->run = StmtIfMemberCompared;
      } else if (code->a != nullptr && code->a->run == CodeComparison && code->a->a != nullptr &&
                 code->a->b != nullptr && code->a->a->run == CodeCall &&
                 code->a->b->run == CodeLiteral) {
        code->run = StmtIfCallCompared;
      } else if (code->a != nullptr && code->a->run == CodeBinary && code->a->count >= 2 &&
                 (code->a->code == kOpAnd || code->a->code == kOpOr)) {
        code->run = StmtIfChain;  // ConditionChain lists only chains that give a bool
        if ((code->a->shape & kShapeConstantPair) != 0) code->run = StmtIfConstantPair;
      }
      return code;
    case kNodeFor:
    case kNodeWhile:
    case kNodeDoWhile:
      code = New(node->kind == kNodeFor ? StmtFor : node->kind == kNodeWhile ? StmtWhile : StmtDo,
                 node);
      if (code == nullptr) return nullptr;
      // a is the condition and d the body for all three loops. In a `for`, b is the initialiser
      // and c the step, both compiled as statements because their values are not read.
      code->a = Expression(node->expr.node);
      if (node->kind == kNodeFor) {
        code->b = Statement(node->left);
        code->c = Statement(node->right);
      }
      code->d = Statement(node->body);
      // Counted examines the whole loop, so all four parts must be in place first.
      if (code->run == StmtFor && Counted(code)) code->run = StmtForCounted;
      if (code->run == StmtWhile && code->a != nullptr && code->a->run == CodeBinary &&
          code->a->count >= 2 && (code->a->code == kOpAnd || code->a->code == kOpOr)) {
        code->run = StmtWhileChain;  // ConditionChain lists only chains that give a bool
      }
      return code;
    case kNodeReturn:
      code = New(StmtReturn, node);
      // Null for a bare `return;`, which keeps StmtReturn. Among binary values the first fitting
      // form is taken: slots and constants, then two peekable operands, then a nonzero peek depth.
      // The separate tests after that cannot clash, since each asks for a different run function
      // of the value.
      if (code != nullptr) code->a = Expression(node->expr.node);
      if (code != nullptr && code->a != nullptr && code->a->run == CodeBinary &&
          (code->a->shape & kShapeLeftSlot) != 0 &&
          (code->a->shape & (kShapeRightSlot | kShapeRightConstant)) != 0) {
        code->run = StmtReturnShaped;
      } else if (code != nullptr && code->a != nullptr && code->a->run == CodeBinary &&
                 code->a->code >= kOpAdd && code->a->a != nullptr && code->a->b != nullptr &&
                 Peekable(code->a->a) && Peekable(code->a->b)) {
        code->run = StmtReturnPeeked;
      } else if (code != nullptr && code->a != nullptr && code->a->run == CodeBinary &&
                 code->a->code >= kOpAdd && code->a->peekDepth != 0) {
        code->run = StmtReturnArithmetic;
      }
      if (code != nullptr && code->a != nullptr && code->a->run == CodeBinaryComputed) {
        code->run = StmtReturnComputed;
      }
      if (code != nullptr && code->a != nullptr && code->a->run == CodeMember &&
          code->a->code == 0) {
        code->run = StmtReturnMember;
      }
      if (code != nullptr && code->a != nullptr && code->a->run == CodeCall) {
        code->run = StmtReturnCall;
      }
      if (code != nullptr && code->a != nullptr && code->a->run == CodeLiteral) {
        code->run = StmtReturnLiteral;
      }
      // Moving empties the local's record, so nothing may read it afterwards. A `finally` block
      // runs after the value is taken and could still read it, which is why returnsMove_ is off
      // then. A name without a slot is not one of this unit's own locals and is never moved.
      if (code != nullptr && code->a != nullptr && code->a->run == CodeName &&
          code->a->slot >= 0 && returnsMove_) {
        code->run = StmtReturnLocal;
      }
      return code;
    case kNodeSwitch: {
      if (node->expr.node == nullptr) return New(StmtTree, node);
      code = New(StmtSwitch, node);
      if (code == nullptr || !NewList(code, node->items.count)) return nullptr;
      code->a = Expression(node->expr.node);
      auto* list = const_cast<const JsCode**>(code->list);
      // Entry i belongs to item i of the node, so a position found in one is valid in the other.
      for (uint64_t i = 0; i < node->items.count; ++i) list[i] = Statement(node->items[i]);
      return code;
    }
    case kNodeForIn:
      if (node->right == nullptr) return New(StmtTree, node);
      code = New(StmtForIn, node);
      if (code == nullptr) return nullptr;
      // Only the object walked and the body are compiled; the loop variable stays on the node.
      code->a = Expression(node->right);
      code->d = Statement(node->body);
      return code;
    case kNodeWith:
      if (node->expr.node == nullptr) return New(StmtTree, node);
      code = New(StmtWith, node);
      if (code == nullptr) return nullptr;
      code->a = Expression(node->expr.node);
      code->b = Statement(node->body);
      return code;
    case kNodeThrow:
      if (node->expr.node == nullptr) return New(StmtTree, node);
      code = New(StmtThrow, node);
      if (code != nullptr) code->a = Expression(node->expr.node);
      return code;
    case kNodeBreak:
      return New(StmtBreak, node);
    case kNodeContinue:
      return New(StmtContinue, node);
    case kNodeTry:
      code = New(StmtTry, node);
      if (code == nullptr) return nullptr;
      // A part that the statement lacks is left null in b or c.
      code->a = Statement(node->body);
      code->b = Statement(node->left);
      code->c = Statement(node->right);
      return code;
    default:
      return New(StmtTree, node);
  }
}

}  // namespace

// Codes are freed from the flat list, not by following a, b, c, d and the lists: one code can be
// reached by several ways, for example as the operand of an && and as an entry of its condition
// chain, and would be deleted twice.
JsCompiledCode::~JsCompiledCode() {
  for (JsCode* code : codes) delete code;
  codes.Free();
  for (const JsCode** list : lists) delete[] list;
  lists.Free();
  for (JsIndexSum* sum : sums) delete sum;
  sums.Free();
  for (char* text : texts) delete[] text;
  texts.Free();
  // Small parameter lists point into the unit itself, so the pointers are cleared before Free
  // could release them. CompileCode switches both arrays to inline storage together, so testing
  // one is enough.
  if (paramSlots.data == inlineSlots) {  // not a block of its own
    paramSlots.data = nullptr;
    paramSlots.count = 0;
    paramNames.data = nullptr;
    paramNames.count = 0;
  }
  paramSlots.Free();
  paramNames.Free();
  delete leafProgram;
}

// Installs the unit if the slot is still null. Of two threads compiling the same body, the one
// that comes second deletes its unit and gets the first one's, so a caller must go on with the
// returned pointer, never with the one it passed. The unit must be finished beforehand: other
// threads may run it as soon as the exchange succeeds.
JsCompiledCode* PublishCompiledCode(std::atomic<JsCompiledCode*>* slot, JsCompiledCode* unit) {
  JsCompiledCode* published = nullptr;
  if (!slot->compare_exchange_strong(published, unit, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    delete unit;
    return published;
  }
  return unit;
}

// Null means memory ran out, and the caller can still run the tree. The codes keep pointers into
// the body, so the body must outlive the unit. params is null for a plain statement list, which
// then has no parameter slots, no moved returns and no leaf program.
JsCompiledCode* CompileCode(const JsSyntaxNode* body, const TArray<JsParamDecl*>* params) {
  auto* unit = new (std::nothrow) JsCompiledCode();
  if (unit == nullptr) return nullptr;
  Compiler compiler(unit);
  if (params != nullptr && params->count > 0) {
    if (params->count <= JsCompiledCode::kInlineParams) {
      unit->paramSlots.data = unit->inlineSlots;
      unit->paramSlots.count = params->count;
      unit->paramNames.data = unit->inlineNames;
      unit->paramNames.count = params->count;
    } else if (unit->paramSlots.SetCount(params->count) != 0 ||
               unit->paramNames.SetCount(params->count) != 0) {
      delete unit;
      return nullptr;
    }
    for (uint64_t i = 0; i < params->count; ++i) {
      const uint64_t name = (*params)[i]->name;
      // The slot count tells whether AddName made a new slot. For parameters (a, b, a) the first
      // two get slots 0 and 1; the third finds slot 0, the count stays at 2, and its entry becomes
      // -1.
      const uint64_t before = compiler.SlotCount();
      const int32_t slot = compiler.AddName(name);
      // A repeated name reads its first parameter, as FindVariable does.
      unit->paramSlots[i] = compiler.SlotCount() > before ? slot : -1;
      unit->paramNames[i] = name;
      // Collects the bits of all parameter names, so a name whose bit is absent from the mask is
      // surely not a parameter.
      unit->paramNameMask |= JsEnvironment::NameBit(name);
    }
  }
  // Must precede the compilation of the body: a `var` may stand below its first use, and that use
  // needs the slot too.
  compiler.CollectVars(body);
  compiler.SetReturnsMove(params != nullptr && !HasFinally(body));
  unit->body = compiler.Statement(body);
  unit->slotCount = compiler.SlotCount();
  // The one check for all the allocations above. A unit that is only partly built is discarded
  // here and never reaches a caller.
  if (!compiler.ok()) {
    delete unit;
    return nullptr;
  }
  // Made last, since it is derived from the finished unit. When there is one, a call takes the
  // fixed kLeafCallSlots instead of a slot for each declared name.
  if (params != nullptr) unit->leafProgram = LeafProgramOf(unit);
  unit->callSlotCount =
      unit->leafProgram != nullptr ? JsCompiledCode::kLeafCallSlots : unit->slotCount;
  return unit;
}
