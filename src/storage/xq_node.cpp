/*
 * Works on a parsed query tree in place: frees it, copies it, folds constant calls to literals,
 * recognises a FLWOR over one catalog and spots key-equality conditions. The destructor,
 * MarkRecordPaths and FoldConstants reach child nodes through ForEachLink, while Clone names each
 * field and link itself. Order matters: BindForCatalog accepts only plain steps and paths, so it
 * has to run before MarkRecordPaths renames them, whereas IsKeyEqualityTest matches only the
 * renamed kinds. Function names are compared by text, field names by atom.
 */
#include "storage/xq_node.h"

#include <cstring>
#include <vector>

#include "base/name_atom_table.h"
#include "util/date_text.h"

namespace {

XqNodePtr CloneOf(const XqNodePtr& node) { return node != nullptr ? node->Clone() : nullptr; }

// Both links are checked here so that OneStepOf can dereference them without tests of its own.
bool IsRecordPath(const XqNode* node) {
  return node != nullptr && node->kind == kXqRecordPath && node->left != nullptr &&
         node->right != nullptr;
}

// $variable/F with F one child name step: F's atom.
bool OneStepOf(const XqNode* node, uint64_t variable, uint64_t* field) {
  if (!IsRecordPath(node)) return false;
  const XqNode* var = node->left.get();
  const XqNode* step = node->right.get();
  if (var->kind != kXqVarRef || var->varName != variable) return false;
  if (step->kind != kXqRecordStep || step->axis != kXqAxisChild || step->testKind != kXqTestName) {
    return false;
  }
  *field = step->testName;
  return true;
}

bool CallNamed(const XqNode* node, const char* name) {
  if (node->kind != kXqCall) return false;
  const BmStr text = node->NameText(node->funcName);
  // The length is compared first, which keeps memcmp within both texts and stops a mere prefix
  // from matching.
  return text.length == strlen(name) && memcmp(text.Text(), name, text.length) == 0;
}

// A folded call keeps its arguments: they are freed with the literal.
bool FoldCall(XqNode* node) {
  if (CallNamed(node, "true") || CallNamed(node, "false")) {
    node->value.SetBool(CallNamed(node, "true"));
  } else if (CallNamed(node, "null")) {
    node->value.SetNull();
  } else if (CallNamed(node, "date")) {
    if (node->args.empty() || node->args[0] == nullptr || node->args[0]->kind != kXqLiteral ||
        node->args[0]->value.kind != kKindString) {
      return false;
    }
    DateTime date;
    // A text that does not parse leaves the node a call, with its kind and arguments untouched.
    if (ParseDateTimeText(node->args[0]->value.text.Text(), &date) != 0) return false;
    node->value.SetDate(date);
  } else {
    return false;
  }
  // The kind changes last because CallNamed answers true only for a kXqCall node.
  node->kind = kXqLiteral;
  return true;
}

}  // namespace

XqNode::~XqNode() {
  std::vector<XqNodePtr> pending;
  auto take = [&pending](XqNodePtr& link) {
    if (link != nullptr) pending.push_back(std::move(link));
  };
  // Links move to a heap list, so a deeply nested query cannot exhaust the stack. For a chain a,
  // b, c: destroying a queues b; popping b queues c; b is then freed without links, and c follows
  // in the next round.
  ForEachLink(take);
  while (!pending.empty()) {
    XqNodePtr node = std::move(pending.back());
    pending.pop_back();
    node->ForEachLink(take);
  }  // each node is freed here with no links left, so its own destructor walks nothing
}

bool XqNode::BindForCatalog(XmCatalog* (*find_catalog)(uint64_t name), XmCatalog** out) {
  *out = nullptr;
  // A let clause, a second clause or an "at" variable rules the binding out. The node's own kind
  // and catalog stay as they are; the catalog found is handed back only through out.
  if (kind != kXqFlwor || clauses.size() != 1 || clauses[0].isLet || clauses[0].posVar != 0) {
    return false;
  }
  const XqNode* source = clauses[0].source.get();
  if (source == nullptr || source->kind != kXqStep || source->axis != kXqAxisChild ||
      source->testKind != kXqTestName || left == nullptr) {
    return false;
  }
  const uint64_t variable = clauses[0].var;
  if (left->kind == kXqPath) {
    const XqNode* var = left->left.get();
    const XqNode* call = left->right.get();
    if (var == nullptr || var->kind != kXqVarRef || var->varName != variable || call == nullptr ||
        !CallNamed(call, "Fields")) {
      return false;
    }
    // Cleared first so that binding the same node again does not append to the names of an earlier
    // attempt.
    fieldNames.clear();
    for (const XqNodePtr& arg : call->args) {
      if (arg == nullptr || arg->kind != kXqLiteral || arg->value.kind != kKindString) return false;
      // Find-only: query texts must not grow the process-wide name table.
      // A name the table lacks is no field of any form: it stays in the
      // list as no atom, so that the binding does not depend on what
      // earlier texts named.
      uint64_t atom = 0;
      const BmStr& name = arg->value.text;
      if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) atom = NameAtomTable::kNoAtom;
      fieldNames.push_back(atom);
    }
  } else if (left->kind != kXqVarRef || left->varName != variable) {
    return false;
  }
  XmCatalog* catalog = find_catalog != nullptr ? find_catalog(source->testName) : nullptr;
  if (catalog == nullptr) return false;
  *out = catalog;
  return true;
}

BmStr XqNameText(uint64_t name, const BmStr& text) {
  return IsXqLocalName(name) ? text : MemberNameTable().GetName(name);
}

BmStr XqNode::NameText(uint64_t name) const { return XqNameText(name, nameText); }

// Copying is written out by hand, so a field added to XqNode must be added here too or copies
// silently lose it.
XqNodePtr XqNode::Clone() const {
  auto copy = std::make_unique<XqNode>(kind);
  copy->op = op;
  copy->cmpOp = cmpOp;
  copy->varName = varName;
  copy->tagName = tagName;
  copy->attrText = attrText;
  copy->axis = axis;
  copy->testKind = testKind;
  copy->testName = testName;
  copy->testPattern = testPattern;
  copy->funcName = funcName;
  copy->nameText = nameText;
  copy->value.Assign(value);
  copy->catalog = catalog;
  copy->fieldNames = fieldNames;
  copy->idSetOrder = idSetOrder;
  if (copy->idSet.SetCount(idSet.count) != 0) return nullptr;
  // Skipped for an empty set, whose data pointer may be null: memcpy must not be given one even
  // for zero bytes.
  if (idSet.count != 0) memcpy(copy->idSet.data, idSet.data, idSet.count * sizeof(IndexEntry));
  copy->left = CloneOf(left);
  copy->right = CloneOf(right);
  for (const XqClause& clause : clauses) {
    // The initialisers are positional and must follow the member order of XqClause.
    copy->clauses.push_back({clause.isLet, clause.var, clause.posVar, CloneOf(clause.source),
                             clause.varText, clause.posVarText});
  }
  for (const XqNodePtr& item : items) copy->items.push_back(CloneOf(item));
  copy->inExpr = CloneOf(inExpr);
  copy->where = CloneOf(where);
  for (const XqOrderSpec& spec : orderSpecs) {
    copy->orderSpecs.push_back({CloneOf(spec.key), spec.ascending});
  }
  copy->condition = CloneOf(condition);
  copy->nameExpr = CloneOf(nameExpr);
  copy->valueExpr = CloneOf(valueExpr);
  for (const XqNodePtr& arg : args) copy->args.push_back(CloneOf(arg));
  return copy;
}

// Adding a, b and c in turn gives left = a, then a sequence (a, b), then (a, b, c).
void XqNode::AddContent(XqNodePtr child) {
  if (left == nullptr) {
    left = std::move(child);
    return;
  }
  if (left->kind != kXqSequence) {
    auto sequence = std::make_unique<XqNode>(kXqSequence);
    sequence->items.push_back(std::move(left));
    left = std::move(sequence);
  }
  left->items.push_back(std::move(child));
}

void XqNode::MarkRecordPaths() {
  if (kind == kXqPath) kind = kXqRecordPath;
  if (kind == kXqStep) kind = kXqRecordStep;
  ForEachLink([](XqNodePtr& child) {
    if (child != nullptr) child->MarkRecordPaths();
  });
}

void XqNode::FoldConstants() {
  // A folded call's arguments need no visit. Testing the parent before its children loses nothing,
  // since date needs a string literal and folding never produces one.
  if (FoldCall(this)) return;
  ForEachLink([](XqNodePtr& child) {
    if (child != nullptr) child->FoldConstants();
  });
}

bool XqNode::IsKeyEqualityTest(const XqNode* condition, uint64_t range_variable,
                               uint64_t outer_variable, uint64_t* field) {
  if (condition == nullptr || condition->kind != kXqCompare || condition->cmpOp != 0) return false;
  // Interning is fine for this one fixed name; it is texts from queries that must not grow the
  // table.
  uint64_t id = MemberNameTable().InternText("id");
  uint64_t outer = 0;
  const XqNode* a = condition->left.get();
  const XqNode* b = condition->right.get();
  // With range variable r and outer variable o, $r/owner = $o/id gives the atom of owner, while
  // $r/owner = $o/name is refused. The field may already be written when the answer is false, so
  // read it only after true.
  if (OneStepOf(a, range_variable, field) && OneStepOf(b, outer_variable, &outer))
    return outer == id;
  if (OneStepOf(b, range_variable, field) && OneStepOf(a, outer_variable, &outer))
    return outer == id;
  return false;
}
