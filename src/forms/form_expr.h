// FormExpr: a compiled expression of a form file, shared by counting.
//
// Form files are compiled once at load time, and copies of form elements
// (sub-forms, samples, INHERIT, script clones) keep the same compiled code.
// Each holder keeps one reference (FormExprRef); the tree is freed with the
// last one, so replacing an expression on one element never leaves a copy
// with a dangling tree. A FormExpr is never changed after it is made, so any
// number of threads may run it at once, each in its own environment.
//
// Most expressions hold one syntax tree. The existence condition that an
// INHERIT tag adds to the elements it copies is a conjunction of two shared
// expressions: the first is run, and the second only when the first is true.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/ref.h"

class JsEnvironment;
class JsSyntaxNode;

class FormExpr {
 public:
  FormExpr(const FormExpr&) = delete;
  FormExpr& operator=(const FormExpr&) = delete;

  // Takes the tree over (it is freed even when this fails); null when
  // memory runs out.
  static FormExpr* Create(JsSyntaxNode* tree);
  // first && second, each kept with a reference of its own; null when
  // memory runs out.
  static FormExpr* CreateAnd(FormExpr* first, FormExpr* second);

  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

  // The tree of a single expression; null for a conjunction.
  const JsSyntaxNode* Tree() const { return tree_; }
  // Where the expression was written (the first operand's, for a
  // conjunction).
  JsSourcePos Position() const;
  // The code as script text; a conjunction as "(a) && (b)".
  BmStr ToSourceText() const;

  // The JsSyntaxNode operations of the same names. A conjunction answers a
  // bool; its second operand runs only when the first is true.
  [[nodiscard]] int Run(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int RunDiscardResult(JsEnvironment* env) const;
  [[nodiscard]] int RunToScalar(JsEnvironment* env, BmVariant* result) const;
  [[nodiscard]] int RunToStr(JsEnvironment* env, BmStr* result) const;
  [[nodiscard]] int RunToBool(JsEnvironment* env, bool* result) const;
  [[nodiscard]] int RunToObject(JsEnvironment* env, BmObject** result) const;

 private:
  FormExpr() = default;
  ~FormExpr();

  std::atomic<int32_t> count_{1};
  JsSyntaxNode* tree_ = nullptr;
  FormExpr* first_ = nullptr;
  FormExpr* second_ = nullptr;
};

using FormExprRef = Ref<FormExpr>;

// Compiles text written at position (ParseScript) into *out. 0, 5, or the
// parser's 8 with its message; *out is left alone on failure.
[[nodiscard]] int CompileFormExpr(const BmStr& text, JsSourcePos position, FormExprRef* out);
