#include "scriptlib/js_declared_call.h"

#include <mutex>
#include <string>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_active_thread.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/internal/js_class_method_call.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_code_library.h"

namespace {

// The lock of "CRITICAL-SECTION" functions: process-wide and re-entrant,
// so a thread holding it releases it when its outermost flagged call ends.
std::recursive_mutex& MethodLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Starts a method's environment under the Global environment with the
// application-level object as scope object and `this`; declares Request.
int InitMethodEnvironment(JsEnvironment* env, BmObject* self, BmObject* request) {
  if (int status = env->Init(&GlobalEnvironment())) return status;
  if (int status = StartMethodScope(env, self)) return status;
  BmVariant value;
  if (request != nullptr) value.SetObject(request);
  return env->AddVariable(RequestAtom(), value, kRequestFlags);
}

// The count check, then one variable per parameter holding the converted
// argument, or undefined past the arguments.
int BindParameters(JsEnvironment* env, const JsMethodDeclaration& method, JsArgList* args) {
  const uint64_t given = args != nullptr ? args->count : 0;
  if (int status = CheckArgumentCount(method, given)) return status;
  const TArray<JsParamDecl*>& params = method.params;
  for (uint64_t i = 0; i < params.count; ++i) {
    JsVariable* variable = nullptr;
    if (int status = env->AddVariable(params[i]->name, BmVariant(), 0, &variable)) return status;
    if (i >= given) continue;
    if (int status = BindArgument(variable, *params[i], *(*args)[i], i)) return status;
  }
  return 0;
}

}  // namespace

int CheckArgumentCount(const JsMethodDeclaration& method, uint64_t given) {
  const TArray<JsParamDecl*>& params = method.params;
  if (given == params.count) return 0;
  if (given > params.count) {
    return RaiseError(
        ("Too many parameters passed to method " + AtomString(method.name) + "()").c_str());
  }
  uint64_t required = 0;
  while (required < params.count && !params[required]->optional) ++required;
  if (given < required) {
    std::string target =
        method.name == 0 ? "constructor" : "method " + AtomString(method.name) + "()";
    return RaiseError(("Too few parameters passed to " + target).c_str());
  }
  return 0;
}

// Argument i converted into its parameter's undefined record. An argument
// that already has its type is bound as it is (the record takes its own
// reference of an object).
[[gnu::noinline]] int ConvertArgument(JsVariable* variable, const JsParamDecl& param,
                                      const BmVariant& argument, uint64_t i) {
  if (int status = ConvertOtherToDeclaredType(argument, param.type, &variable->value)) {
    std::string message =
        "Invalid parameter #" + std::to_string(i + 1) + " '" + AtomString(param.name) + "'.";
    return RaiseErrorWithInner(message.c_str(), status);
  }
  return 0;
}

[[gnu::noinline]] int DeliverConverted(const JsTypeDecl& type, BmVariant* value,
                                       BmVariant* result) {
  int status = ConvertOtherToDeclaredType(*value, type, result);
  ReleaseValueObject(*value);
  value->SetUndefined();
  if (status != 0) return RaiseErrorWithInner("Invalid return value.", status);
  return 0;
}

uint64_t RequestAtom() {
  static const uint64_t atom = MemberNameTable().InternText("Request");
  return atom;
}

int CallDeclaredMethod(BmObject* library, JsMethodDeclaration* method, JsArgList* args,
                       BmObject* request, JsEnvironment* caller, BmVariant* result) {
  JsEnvironment env;
  int status = InitMethodEnvironment(&env, library, request);
  if (status == 0) status = env.scopeObjects.Append(library);
  if (status == 0) status = BindParameters(&env, *method, args);
  if (status == 0) {
    status = BindActiveThread(caller, &env);
    if (status == 4) status = 0;  // the caller has no thread object of its own
  }
  if (status != 0) return status;
  BmVariant value;
  {
    std::unique_lock<std::recursive_mutex> critical(MethodLock(), std::defer_lock);
    if (method->criticalSection) critical.lock();
    status = method->body != nullptr ? method->body->Run(&env, &value) : 0;
  }
  if (status == 15) return 3;
  if (status != 0) return status;
  return DeliverResult(method->resultType, &value, result);
}

