/*
 * Copies expression trees and recognises comparisons of a field with another record's id, so that
 * a condition can be split or turned into a key lookup without changing the original tree.
 */
#include "sql/xq_node.h"

#include "base/name_atom_table.h"

namespace {

XqNodePtr CloneOf(const XqNodePtr& node) { return node != nullptr ? node->Clone() : nullptr; }

// $variable/F with F one child name step: F's atom.
bool OneStepOf(const XqNode* node, uint64_t variable, uint64_t* field) {
  // Only a single step directly on the variable passes: in $r/a/b the left side is itself a path,
  // so it is refused.
  if (node == nullptr || node->kind != kXqPath || node->left == nullptr || node->right == nullptr) {
    return false;
  }
  const XqNode* var = node->left.get();
  const XqNode* step = node->right.get();
  if (var->kind != kXqVarRef || var->variable != variable) return false;
  if (step->kind != kXqStep || step->axis != 1 || step->testKind != 1) return false;
  *field = step->name;
  return true;
}

}  // namespace

// Absent children stay null and operands keep their positions. The catalog pointer is shared,
// since a node does not own it.
XqNodePtr XqNode::Clone() const {
  auto copy = std::make_unique<XqNode>();
  copy->kind = kind;
  copy->left = CloneOf(left);
  copy->right = CloneOf(right);
  for (const XqNodePtr& operand : operands) copy->operands.push_back(CloneOf(operand));
  copy->op = op;
  copy->andFlag = andFlag;
  copy->axis = axis;
  copy->testKind = testKind;
  copy->name = name;
  copy->value.Assign(value);
  copy->variable = variable;
  copy->source = CloneOf(source);
  copy->condition = CloneOf(condition);
  copy->catalog = catalog;
  copy->where = CloneOf(where);
  for (const XqOrderEntry& entry : order)
    copy->order.push_back({CloneOf(entry.expr), entry.ascending});
  copy->fields = fields;
  return copy;
}

bool XqNode::IsKeyEqualityTest(const XqNode* condition, uint64_t range_variable,
                               uint64_t outer_variable, uint64_t* field) {
  if (condition == nullptr || condition->kind != kXqCompare || condition->op != 0) return false;
  uint64_t id = MemberNameTable().InternText("id");
  uint64_t outer = 0;
  const XqNode* a = condition->left.get();
  const XqNode* b = condition->right.get();
  // Both $r/owner = $o/id and $o/id = $r/owner give owner. *field may be written even when the
  // result is false, so use it only after true.
  if (OneStepOf(a, range_variable, field) && OneStepOf(b, outer_variable, &outer))
    return outer == id;
  if (OneStepOf(b, range_variable, field) && OneStepOf(a, outer_variable, &outer))
    return outer == id;
  return false;
}
