// A compact text of a query tree for the shape tests: Seq(...), Or(...),
// Sub(l,r), Cmp0(l,r), Path(l,r), Step1:name, Call:f(...), $x, 'text', 12.
#pragma once

#include <string>

#include "base/name_atom_table.h"
#include "storage/xq_node.h"

namespace xqtext {

// A name's text: the node's own text for a query-local id.
inline std::string Name(uint64_t name, const BmStr& text) { return XqNameText(name, text).Text(); }

// Declared ahead because List and Show call each other.
inline std::string Show(const XqNode* node);

// An empty list gives an empty string, so an empty sequence prints as Seq().
inline std::string List(const std::vector<XqNodePtr>& nodes) {
  std::string out;
  for (const XqNodePtr& node : nodes) out += (out.empty() ? "" : ",") + Show(node.get());
  return out;
}

// Walks the tree depth first and returns one string, so a test can compare a whole shape at once.
// A null child prints as "-", which keeps a missing operand visible.
inline std::string Show(const XqNode* node) {
  if (node == nullptr) return "-";
  // Indexed directly by node->op, so the order must follow the operator enum; an operator inserted
  // there without a name here would shift the names after it.
  static const char* const kOps[] = {"Or",    "And",   "Add",       "Sub",    "Mul", "Div", "IDiv",
                                     "Mod",   "Concat", "Union", "Intersect", "Except", "Not"};
  switch (node->kind) {
    case kXqSequence:
      return "Seq(" + List(node->items) + ")";
    case kXqFlwor:
    // Both FLWOR kinds share one layout and differ only in the prefix. For example, one clause
    // with a position variable prints as Flwor(for $x at $i=Seq(1,2);return $x). A posVar of 0
    // means there is none, and where and order parts appear only when present.
    case kXqCatalogFlwor: {
      std::string out = node->kind == kXqFlwor ? "Flwor(" : "CatFlwor(";
      for (const XqClause& clause : node->clauses) {
        out += std::string(clause.isLet ? "let $" : "for $") + Name(clause.var, clause.varText);
        if (clause.posVar != 0) out += " at $" + Name(clause.posVar, clause.posVarText);
        out += "=" + Show(clause.source.get()) + ";";
      }
      if (node->where != nullptr) out += "where " + Show(node->where.get()) + ";";
      for (const XqOrderSpec& spec : node->orderSpecs) {
        out += std::string("order ") + Show(spec.key.get()) + (spec.ascending ? " asc;" : " desc;");
      }
      return out + "return " + Show(node->left.get()) + ")";
    }
    case kXqSome:
    case kXqEvery:
      return std::string(node->kind == kXqSome ? "Some($" : "Every($") + Name(node->varName, node->nameText) +
             " in " + Show(node->inExpr.get()) + ";" + Show(node->where.get()) + ")";
    case kXqIf:
      return "If(" + Show(node->condition.get()) + "," + Show(node->left.get()) + "," +
             Show(node->right.get()) + ")";
    case kXqCompare:
      // The operator stays a number: Cmp0 is = and Cmp1 is !=.
      return "Cmp" + std::to_string(node->cmpOp) + "(" + Show(node->left.get()) + "," +
             Show(node->right.get()) + ")";
    case kXqRange:
      return "Range(" + Show(node->left.get()) + "," + Show(node->right.get()) + ")";
    case kXqOperator:
      // Or and And keep their operands in items, so three joined conditions print flat as
      // And(a,b,c). Not uses left alone, and the remaining operators use left and right.
      if (node->op == kXqOr || node->op == kXqAnd) return std::string(kOps[node->op]) + "(" + List(node->items) + ")";
      if (node->op == kXqNot) return "Not(" + Show(node->left.get()) + ")";
      return std::string(kOps[node->op]) + "(" + Show(node->left.get()) + "," +
             Show(node->right.get()) + ")";
    case kXqElementCtor:
      // A tagName of 0 means the name is computed, and its expression is printed in braces.
      // Missing content prints as empty parentheses, not as "-".
      return "Elem:" + (node->tagName != 0 ? Name(node->tagName, node->nameText) : "{" + Show(node->nameExpr.get()) + "}") +
             "(" + (node->left != nullptr ? Show(node->left.get()) : "") + ")";
    case kXqAttributeCtor:
      // Fixed text is put in double quotes and a value expression is shown as a tree, so ["x"] and
      // ['x'] tell plain text from a string literal.
      return "Attr:" + (node->tagName != 0 ? Name(node->tagName, node->nameText) : "{" + Show(node->nameExpr.get()) + "}") +
             "[" + (node->valueExpr != nullptr ? Show(node->valueExpr.get()) : "\"" + std::string(node->attrText.Text()) + "\"") + "]";
    case kXqPath:
    case kXqRecordPath:
      return std::string(node->kind == kXqPath ? "Path(" : "RPath(") + Show(node->left.get()) + "," +
             Show(node->right.get()) + ")";
    case kXqStep:
    case kXqRecordStep: {
      // The number is the axis value. Only name and pattern tests add a suffix; a step with
      // another test shows the number alone.
      std::string out = std::string(node->kind == kXqStep ? "Step" : "RStep") + std::to_string(node->axis);
      if (node->testKind == kXqTestName) out += ":" + Name(node->testName, node->nameText);
      if (node->testKind == kXqTestPattern) out += ":" + std::string(node->testPattern.Text());
      return out;
    }
    case kXqCall:
      return "Call:" + Name(node->funcName, node->nameText) + "(" + List(node->args) + ")";
    case kXqVarRef:
      return "$" + Name(node->varName, node->nameText);
    case kXqLiteral:
      // Quotes keep the string '12' apart from the number 12. Quotes inside the text are not
      // doubled, so it's prints as 'it's'.
      if (node->value.kind == kKindString) return "'" + std::string(node->value.text.Text()) + "'";
      if (node->value.kind == kKindNull) return "null";
      if (node->value.kind == kKindDate) return "date:" + std::string(node->value.ToStr().Text());
      return node->value.ToStr().Text();
    case kXqIdSetTest:
      return "IdSet($" + Name(node->varName, node->nameText) + ")";
    // A kind without a case prints as "?" and its children are not shown, so a new node kind needs
    // its own case before shapes below it can be compared.
    default:
      return "?";
  }
}

}  // namespace xqtext
