// Small builders of XQuery expression trees for the SQL translation tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/name_atom_table.h"
#include "storage/xq_node.h"

namespace xq {

// Interning gives equal names the same number, which is what lets a variable reference match the
// variable bound by a clause.
inline uint64_t A(const char* name) { return MemberNameTable().InternText(name); }

inline XqNodePtr Node(int32_t kind) { return std::make_unique<XqNode>(kind); }
inline XqNodePtr Var(const char* name) {
  XqNodePtr node = Node(kXqVarRef);
  node->varName = A(name);
  return node;
}
// A child step over records with a name test, as in a bound catalog FLWOR.
inline XqNodePtr Step(const char* name) {
  XqNodePtr node = Node(kXqRecordStep);
  node->testKind = kXqTestName;
  node->testName = A(name);
  return node;
}
inline XqNodePtr Call(const char* name, std::vector<XqNodePtr> args = {}) {
  XqNodePtr node = Node(kXqCall);
  node->funcName = A(name);
  node->args = std::move(args);
  return node;
}
// The path so far goes left and the new step right, so the outermost node is the last step.
inline XqNodePtr PathOf(XqNodePtr left, XqNodePtr step) {
  XqNodePtr node = Node(kXqRecordPath);
  node->left = std::move(left);
  node->right = std::move(step);
  return node;
}
// $var/a/b/...
inline XqNodePtr Path(const char* var, std::initializer_list<const char*> steps) {
  XqNodePtr node = Var(var);
  // Nests to the left: {"b", "c"} on v gives ((v, b), c). With no steps the bare variable comes
  // back.
  for (const char* step : steps) node = PathOf(std::move(node), Step(step));
  return node;
}
inline XqNodePtr Int(int64_t v) {
  XqNodePtr node = Node(kXqLiteral);
  node->value.SetInteger(v);
  return node;
}
inline XqNodePtr Text(const char* v) {
  XqNodePtr node = Node(kXqLiteral);
  node->value.SetText(v);
  return node;
}
inline XqNodePtr Null() {
  XqNodePtr node = Node(kXqLiteral);
  node->value.SetNull();
  return node;
}
// The tests show op 0 as =, 1 as <>, 2 as <, 4 as > and 5 as >=.
inline XqNodePtr Cmp(uint32_t op, XqNodePtr left, XqNodePtr right) {
  XqNodePtr node = Node(kXqCompare);
  node->cmpOp = op;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}
// Operands are kept as given: a nested "and" or "or" stays a node of its own, so tests can check
// how the translator flattens or wraps it.
inline XqNodePtr Join(bool and_flag, std::vector<XqNodePtr> operands) {
  XqNodePtr node = Node(kXqOperator);
  node->op = and_flag ? kXqAnd : kXqOr;
  node->items = std::move(operands);
  return node;
}
inline XqNodePtr Seq(std::vector<XqNodePtr> items) {
  XqNodePtr node = Node(kXqSequence);
  node->items = std::move(items);
  return node;
}
// The catalog is named by a bare step with no path on its left, and condition may use both this
// variable and the outer one.
inline XqNodePtr Some(const char* var, const char* catalog, XqNodePtr condition) {
  XqNodePtr node = Node(kXqSome);
  node->varName = A(var);
  node->inExpr = Step(catalog);
  node->where = std::move(condition);
  return node;
}
// Takes the nodes as arguments and moves them in one by one, in order, because a braced
// initializer list would have to copy them and a unique_ptr can't be copied.
template <typename... Nodes>
std::vector<XqNodePtr> List(Nodes&&... nodes) {
  std::vector<XqNodePtr> list;
  (list.push_back(std::forward<Nodes>(nodes)), ...);
  return list;
}

}  // namespace xq
