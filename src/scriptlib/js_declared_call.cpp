#include "scriptlib/js_declared_call.h"

#include <mutex>
#include <string>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_active_thread.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_code_library.h"

namespace {

// The lock of "CRITICAL-SECTION" functions: process-wide and re-entrant,
// so a thread holding it releases it when its outermost flagged call ends.
std::recursive_mutex& MethodLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Request's record carries the flags it has always had in a method's frame.
constexpr uint8_t kRequestFlags = JsVariable::kDeclaredFunction;

// The application-level object as scope object and `this`.
int StartMethodScope(JsEnvironment* env, BmObject* self) {
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  env->thisObject = self;
  return 0;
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

inline int BindArgument(JsVariable* variable, const JsParamDecl& param, const BmVariant& argument,
                        uint64_t i) {
  if (TakesValueAsIs(argument, param.type)) {
    variable->value.Assign(argument);
    if (argument.kind == kKindObject && argument.object != nullptr) argument.object->AddRef();
    return 0;
  }
  return ConvertArgument(variable, param, argument, i);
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

[[gnu::noinline]] int DeliverConverted(const JsTypeDecl& type, BmVariant* value,
                                       BmVariant* result) {
  int status = ConvertOtherToDeclaredType(*value, type, result);
  ReleaseValueObject(*value);
  value->SetUndefined();
  if (status != 0) return RaiseErrorWithInner("Invalid return value.", status);
  return 0;
}

// Converts a typed result into *result; an untyped one moves as it is.
inline int DeliverResult(const JsTypeDecl& type, BmVariant* value, BmVariant* result) {
  if (TakesValueAsIs(*value, type)) {
    *result = std::move(*value);
    value->SetUndefined();
    return 0;
  }
  return DeliverConverted(type, value, result);
}

}  // namespace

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

int CallClassMethod(JsClassObject* object, JsMethodDeclaration* method, JsArgList* args,
                    BmVariant* result) {
  // The frame declares Request and every parameter at once, as
  // InitMethodEnvironment and BindParameters would; the arguments follow.
  // The Global environment and Request's name, asked once (both live for
  // the process).
  struct FrameStart {
    JsEnvironment* global;
    uint64_t request;
  };
  static const FrameStart start{&GlobalEnvironment(), RequestAtom()};
  JsStackFrame frame(start.global, start.request, kRequestFlags, method->params);
  JsEnvironment* env = frame.env;
  int status = frame.status;
  if (status == 0) status = StartMethodScope(env, object);
  const uint64_t given = args != nullptr ? args->count : 0;
  if (status == 0 && given != method->params.count) status = CheckArgumentCount(*method, given);
  for (uint64_t i = 0; status == 0 && i < given; ++i) {
    status = BindArgument(env->variables[i + 1], *method->params[i], *(*args)[i], i);
  }
  if (status != 0) return status;
  env->functionLevel = 1;
  if (method->body != nullptr) {
    // Class methods call each other natively; the guard bounds recursion.
    if ((status = RecursionCountIncrement(method->body)) != 0) return status;
    status = RunMethodBody(*method, env);
    RecursionCountDecrement();
  }
  if (status == 15) return 3;
  if (status != 0) return status;
  // The returned value moves straight out of the frame.
  if (env->completion == kCompletionReturn) {
    return DeliverResult(method->resultType, &env->completionValue, result);
  }
  BmVariant none;
  return DeliverResult(method->resultType, &none, result);
}
