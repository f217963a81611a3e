/*
 * Sets up the environment for load-time scripts and rewrites texts by running the scripts marked
 * in them. ExpandHashCodeExprs goes through a text pair by pair and runs each segment in an
 * environment of its own from InitFormLoadEnvironment.
 */
#include "forms/form_load_env.h"

#include <cstring>
#include <string>

#include "forms/form_expr.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

int InitFormLoadEnvironment(JsEnvironment* env) {
  if (int status = env->Init(&GlobalEnvironment())) return status;
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  return env->AddGlobalScopeObjects();
}

int ExpandHashCodeExprs(const BmStr& text, JsSourcePos position, BmStr* out) {
  const char* p = text.Text();
  const char* end = p + text.length;
  std::string result;
  while (p < end) {
    // For a##1+1##b the result takes a, then the value 2, and p moves to b, which is appended
    // after the loop: a2b.
    const char* open = static_cast<const char*>(memmem(p, end - p, "##", 2));
    const char* close = open != nullptr
                            ? static_cast<const char*>(memmem(open + 2, end - open - 2, "##", 2))
                            : nullptr;
    if (close == nullptr) {
      // An unpaired mark leaves the whole text as written, even when
      // earlier segments ran.
      if (open != nullptr) p = text.Text();
      break;
    }
    result.append(p, open - p);
    FormExprRef code;
    BmStr source;
    if (int status = source.AssignBytes(open + 2, close - open - 2)) return status;
    if (int status = CompileFormExpr(source, position, &code)) return status;
    JsEnvironment env;
    if (int status = InitFormLoadEnvironment(&env)) return status;
    BmStr value;
    if (int status = code->RunToStr(&env, &value)) return status;
    result.append(value.Text(), value.length);
    p = close + 2;
  }
  // Each replaced pair moves p on by at least four bytes, so p is at the start only when nothing
  // was replaced or an unpaired mark put it back.
  if (p == text.Text()) {
    *out = text;
    return 0;
  }
  result.append(p, end - p);
  return out->AssignBytes(result.data(), result.size());
}
