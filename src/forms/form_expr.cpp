/*
 * Turns script text into counted expressions and runs them. CompileFormExpr parses the text and
 * wraps the tree, while CreateAnd joins two existing expressions. Each run method first makes a
 * CodeRun, then hands the work to the tree or, for a conjunction, works from the truth value that
 * RunToBool computes. The operands run through their own run methods, so conjunctions may nest.
 */
#include "forms/form_expr.h"

#include <new>

#include "base/raise_error.h"
#include "forms/form_definition_guard.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

namespace {

// Around each run: the expression holds itself (a script may replace it on
// its element meanwhile), then the thread's shared definition locks are
// released until the run ends (form_definition_guard.h). Taken back in the
// reverse order.
class CodeRun {
 public:
  explicit CodeRun(const FormExpr* expr) : hold_{const_cast<FormExpr*>(expr)} {
    hold_.expr->AddRef();
  }

 private:
  struct Hold {
    FormExpr* expr;
    ~Hold() { expr->Release(); }
  } hold_;
  // Declared after hold_ and so destroyed before it: the locks are back before Release may delete
  // the expression.
  FormDefinitionPause pause_;
};

}  // namespace

FormExpr* FormExpr::Create(JsSyntaxNode* tree) {
  FormExpr* expr = new (std::nothrow) FormExpr();
  if (expr == nullptr) {
    JsSyntaxNode::Delete(tree);
    return nullptr;
  }
  expr->tree_ = tree;
  return expr;
}

FormExpr* FormExpr::CreateAnd(FormExpr* first, FormExpr* second) {
  FormExpr* expr = new (std::nothrow) FormExpr();
  // Returning before the AddRef calls leaves both operands' counts as they were.
  if (expr == nullptr) return nullptr;
  first->AddRef();
  second->AddRef();
  expr->first_ = first;
  expr->second_ = second;
  return expr;
}

FormExpr::~FormExpr() {
  JsSyntaxNode::Delete(tree_);
  if (first_ != nullptr) first_->Release();
  if (second_ != nullptr) second_->Release();
}

void FormExpr::Release() {
  // fetch_sub gives the count before the subtraction, so 1 means the last reference went;
  // acquire-release makes the other holders' earlier accesses visible before the delete.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

JsSourcePos FormExpr::Position() const {
  return tree_ != nullptr ? tree_->pos : first_->Position();
}

BmStr FormExpr::ToSourceText() const {
  if (tree_ != nullptr) return tree_->ToSourceText();
  // The parentheses keep an operand such as a || b whole; a nested conjunction gives ((a) && (b))
  // && (c).
  BmStr text = StrConcatText("(", first_->ToSourceText());
  text = StrConcat(text, BmStr::FromText(") && ("));
  text = StrConcat(text, second_->ToSourceText());
  return StrConcat(text, BmStr::FromText(")"));
}

int FormExpr::RunToBool(JsEnvironment* env, bool* result) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->RunToBool(env, result);
  bool value = false;
  if (int status = first_->RunToBool(env, &value)) return status;
  if (value) {
    // value is true here, so the second operand's answer becomes that of the whole; on failure
    // *result stays unwritten.
    if (int status = second_->RunToBool(env, &value)) return status;
  }
  *result = value;
  return 0;
}

int FormExpr::Run(JsEnvironment* env, BmVariant* result) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->Run(env, result);
  bool value = false;
  if (int status = RunToBool(env, &value)) return status;
  result->SetBool(value);
  return 0;
}

int FormExpr::RunDiscardResult(JsEnvironment* env) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->RunDiscardResult(env);
  bool value = false;
  return RunToBool(env, &value);
}

int FormExpr::RunToScalar(JsEnvironment* env, BmVariant* result) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->RunToScalar(env, result);
  return Run(env, result);
}

int FormExpr::RunToStr(JsEnvironment* env, BmStr* result) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->RunToStr(env, result);
  bool value = false;
  if (int status = RunToBool(env, &value)) return status;
  result->AssignText(value ? "true" : "false");
  return 0;
}

int FormExpr::RunToObject(JsEnvironment* env, BmObject** result) const {
  CodeRun run(this);
  if (tree_ != nullptr) return tree_->RunToObject(env, result);
  // A conjunction answers a bool.
  return RaiseError("Code does not return an object");
}

int CompileFormExpr(const BmStr& text, JsSourcePos position, FormExprRef* out) {
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(text, position, &tree)) return status;
  FormExpr* expr = FormExpr::Create(tree);
  // Create has already freed the tree, and Adopt below takes over the count of 1 that a new
  // expression starts with.
  if (expr == nullptr) return 5;
  *out = FormExprRef::Adopt(expr);
  return 0;
}
