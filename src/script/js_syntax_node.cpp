/*
 * Frees parsed script trees, compiles them on demand and joins conditions. FreeContents does the
 * work of the destructor, so deleting a root takes its whole subtree and any cached compiled form
 * with it. CompiledForm builds that form on first use and shares it between threads through the
 * atomic compiled_, while gCompiledCodeEnabled decides for all trees whether it is handed out.
 */
#include "script/js_syntax_node.h"

#include <new>

#include "base/bm_object.h"
#include "js_code.h"
#include "util/bm_url.h"

std::atomic<bool> gCompiledCodeEnabled{true};

namespace {

void DeleteNodes(TArray<JsSyntaxNode*>* nodes) {
  for (JsSyntaxNode* node : *nodes) delete node;
  nodes->Free();
}

}  // namespace

bool JsSyntaxNode::ExprIsNode() const {
  switch (kind) {
    case kNodeIf:
    case kNodeSwitch:
    case kNodeFor:
    case kNodeWhile:
    case kNodeDoWhile:
    case kNodeWith:
    case kNodeReturn:
    case kNodeThrow:
    case kNodeConditional:
      return true;
    default:
      return false;
  }
}

// Clears each pointer and list it frees, because the destructor runs it again after an explicit
// call. No other thread may be walking the tree.
void JsSyntaxNode::FreeContents() {
  plainName_.store(kPlainNameUnknown, std::memory_order_relaxed);
  delete compiled_.exchange(nullptr, std::memory_order_acq_rel);
  DeleteNodes(&items);
  for (JsVarDecl* decl : declarations) {
    delete decl->init;
    delete decl;
  }
  declarations.Free();
  for (JsMemberPair* pair : members) {
    delete pair->key;
    delete pair->value;
    delete pair;
  }
  members.Free();
  for (JsPathElem* elem : path) {
    DeleteNodes(&elem->args);
    delete elem->index;
    delete elem;
  }
  path.Free();
  // expr is a union, so kind must still be the one the slot was filled for: an operator code such
  // as 1 would otherwise be deleted as a pointer.
  if (ExprIsNode()) {
    delete expr.node;
  } else if (kind == kNodeClass && expr.classDecl != nullptr) {
    expr.classDecl->Release();
  }
  expr.node = nullptr;
  delete body;
  delete left;
  delete right;
  body = left = right = nullptr;
  value = BmVariant();
  for (JsCaseLabel* label : caseLabels) delete label;
  caseLabels.Free();
  resultType.classPath.Free();
  resultType.type = 0;
  resultType.isArray = 0;
  resultType.className = 0;
  for (JsParamDecl* param : params) delete param;
  params.Free();
}

// Null tells the caller to run the tree itself. With the switch off that is the answer even when a
// unit has already been published.
const JsCompiledCode* JsSyntaxNode::CompiledForm() const {
  JsCompiledCode* unit = compiled_.load(std::memory_order_acquire);
  if (!gCompiledCodeEnabled.load(std::memory_order_relaxed)) return nullptr;
  if (unit != nullptr) return unit;
  unit = kind == kNodeFunction ? CompileCode(body, &params) : CompileCode(this, nullptr);
  if (unit == nullptr) return nullptr;  // the tree runs instead
  return PublishCompiledCode(&compiled_, unit);
}

void SetCompiledCodeEnabled(bool on) { gCompiledCodeEnabled.store(on, std::memory_order_relaxed); }

BmStr JsSyntaxNode::GetPositionText() const {
  if (pos.source == 0) return BmStr();
  return StrConcat(FormatSourcePosition(pos.source, pos.line), BmStr::FromText("\n"));
}

JsSyntaxNode* CombineWithAndNode(JsSyntaxNode* a, JsSyntaxNode* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  auto* node = new (std::nothrow) JsSyntaxNode(kNodeOperator, JsSourcePos());
  if (node == nullptr) return nullptr;
  node->expr.code = 1;  // &&
  node->left = a;
  node->right = b;
  return node;
}
