// The shapes of code that the compiler (js_code_compile.cpp) looks for
// when it picks a handler: which operands a reader may peek, text chains,
// index sums, operator depths and the kShape* bits. Only the compiler
// includes it.
#pragma once

#include <cstdint>

#include "js_code.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"

namespace code_shapes {

// StmtForCounted's shapes: a comparison whose left side is a name the
// unit declares (`i < n`, `j < a.length`) and `i++` on such a name.
inline bool Counted(const JsCode* loop) {
  const JsCode* condition = loop->a;
  const JsCode* step = loop->c;
  return condition != nullptr && condition->run == CodeComparison &&
         (condition->shape & kShapeLeftSlot) != 0 && step != nullptr &&
         step->run == CodeIncDec && step->a != nullptr && step->a->slot >= 0;
}

inline bool TextLiteral(const JsCode* code) {
  return code->run == CodeLiteral && code->node->value.kind == kKindString;
}

// Whether CodePeek may read the code's value (null code: no).
inline bool Peekable(const JsCode* code) {
  return code == nullptr || code->run == CodeLiteral || code->run == CodeName ||
         code->run == CodeIndex || (code->run == CodeMember && code->code == 0);
}

// The operands of a chain of "+" that CodePeek reads, in order, appended
// to pieces; false when the chain has another shape or more than
// kTextChainPieces. TextChain asks a text literal of the first operand,
// or of the second after a name, a member or an element of two names:
// the first sum then joins texts, and so does every later one.
inline bool ChainPieces(const JsCode* code, const JsCode** pieces, uint32_t* count) {
  if (code->run == CodeTextChain) {
    if (*count + code->count > kTextChainPieces) return false;
    for (uint32_t i = 0; i < code->count; ++i) pieces[(*count)++] = code->list[i];
    return true;
  }
  if (code->run == CodeBinary && code->code == kOpAdd) {
    if (!ChainPieces(code->a, pieces, count) || !Peekable(code->b)) return false;
    if (*count == kTextChainPieces) return false;
    pieces[(*count)++] = code->b;
    return true;
  }
  if (*count != 0 || code == nullptr || !Peekable(code)) return false;
  pieces[(*count)++] = code;
  return true;
}

constexpr int kIndexSumOperators = 4;

inline bool AddToSum(const JsCode* code, bool negated, JsIndexSum* sum, int* operators) {
  if (code == nullptr) return false;
  if (code->run == CodeLiteral) {
    const BmVariant& literal = code->node->value;
    if (literal.kind != kKindInteger) return false;
    const auto value = static_cast<uint64_t>(literal.integer);
    sum->constant += negated ? 0 - value : value;
    return true;
  }
  if (code->run == CodeName) {
    if (code->slot < 0 || sum->count == JsIndexSum::kMaxSlots) return false;
    if (negated) sum->negated |= 1u << sum->count;
    sum->slots[sum->count++] = code->slot;
    return true;
  }
  if (code->run != CodeBinary || (code->code != kOpAdd && code->code != kOpSub) ||
      ++*operators > kIndexSumOperators) {
    return false;
  }
  return AddToSum(code->a, negated, sum, operators) &&
         AddToSum(code->b, code->code == kOpSub ? !negated : negated, sum, operators);
}

// A chain of at least three "+" operands, one of them a text literal.
inline bool JoinsText(const JsCode* code) {
  auto text = [](const JsCode* c) {
    return c != nullptr && c->run == CodeLiteral && c->node->value.kind == kKindString;
  };
  const JsCode* step = code;
  bool literal = false;
  for (; CodeAddStep(step); step = step->a) literal = literal || text(step->b);
  return CodeAddStep(code) && CodeAddStep(code->a) && (literal || text(step));
}

// JsCode::peekDepth of an arithmetic CodeBinary whose operands are set.
inline uint8_t PeekDepth(const JsCode* code) {
  auto depth = [](const JsCode* operand) -> int {
    if (operand == nullptr) return -1;
    if (operand->run == CodeBinary) return operand->peekDepth != 0 ? operand->peekDepth : -1;
    const bool leaf = operand->run == CodeLiteral || operand->run == CodeName ||
                      operand->run == CodeIndex || operand->run == CodeMember ||
                      operand->run == CodeTextCodeAt;
    return leaf ? 0 : -1;
  };
  const int left = depth(code->a);
  const int right = depth(code->b);
  if (left < 0 || right < 0) return 0;
  const int own = 1 + (left > right ? left : right);
  return own <= kPeekedArithmeticDepth ? static_cast<uint8_t>(own) : 0;
}

// The kShape* bits of a code whose operands a and b are set.
inline void Shape(JsCode* code) {
  if (code == nullptr || code->a == nullptr || code->b == nullptr) return;
  if (code->a->run == CodeName && code->a->slot >= 0) code->shape |= kShapeLeftSlot;
  const JsCode* right = code->b;
  if (right->run == CodeName && right->slot >= 0) {
    code->shape |= kShapeRightSlot;
  } else if (right->run == CodeLiteral && right->node->value.kind == kKindInteger) {
    code->shape |= kShapeRightConstant;
    code->constant = right->node->value.integer;
  }
}

// kShapeConstantPair of a listed chain of && or || (ConditionChain):
// both items compare a declared name with an integer literal.
inline bool ConstantPair(const JsCode* chain) {
  if (chain->count != 2) return false;
  for (uint32_t i = 0; i < 2; ++i) {
    const JsCode* item = chain->list[i];
    if (item->run != CodeComparison || item->shape != (kShapeLeftSlot | kShapeRightConstant) ||
        item->code < kCmpEq || item->code > kCmpGe) {
      return false;
    }
  }
  return true;
}

// Where a chain of "+" (CodeTextChain) names the declared name that
// target reads: 0 as its first piece, 1 as its last, when no other piece
// names it; -1 otherwise.
inline int ChainTarget(const JsCode* chain, const JsCode* target) {
  const uint32_t count = chain->count;
  auto names = [&](uint32_t i) {
    const JsCode* piece = chain->list[i];
    return piece->run == CodeName && piece->atom == target->atom;
  };
  int at = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!names(i)) continue;
    if (at != -1 || (i != 0 && i != count - 1)) return -1;
    at = i == 0 ? 0 : 1;
  }
  return at;
}

// Whether a function body runs a `finally` (a unit with one keeps a
// returned local's copy).
inline bool HasFinally(const JsSyntaxNode* node) {
  // Statements only: a function written inside is a unit of its own.
  if (node == nullptr || node->kind > kNodeThrow) return false;
  if (node->kind == kNodeTry && node->right != nullptr) return true;
  for (const JsSyntaxNode* item : node->items) {
    if (HasFinally(item)) return true;
  }
  return HasFinally(node->body) || HasFinally(node->left) || HasFinally(node->right);
}

}  // namespace code_shapes
