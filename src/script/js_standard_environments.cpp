/*
 * Holds the two process-wide environments and builds further ones from script arguments.
 * InitStandardEnvironments has to run first, because each environment built later is initialised
 * with the Global or the Safe one as its parent. MakeEnvironmentFromArgs picks the parent by name,
 * appends the scope objects in a fixed order and hands the result over only when every step has
 * succeeded. The hooks installed at start-up let the base runtime create, free and query
 * environments through plain function pointers.
 */
#include "script/js_standard_environments.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"
#include "script/js_member_tables.h"

namespace standard_env_detail {
BmObject* gDocDefObject = nullptr;
}  // namespace standard_env_detail

namespace {

using standard_env_detail::gDocDefObject;

JsEnvironment* NewEmptyEnvironment() { return new (std::nothrow) JsEnvironment(); }

void DeleteEnvironment(JsEnvironment* env) { delete env; }

bool FindVariableValue(JsEnvironment* env, uint64_t atom, BmVariant* value) {
  JsVariable* variable = env->FindVariable(atom);
  // When the variable is not found, *value keeps what it held.
  if (variable == nullptr) return false;
  *value = variable->value;
  return true;
}

// The environment deleted unless released to the caller.
using EnvironmentHolder = std::unique_ptr<JsEnvironment>;

// On failure the environment may be partly filled; the caller's holder then deletes it.
int MakeGlobalChild(EnvironmentHolder* env) {
  if (int status = (*env)->Init(&GlobalEnvironment())) return status;
  if (gDocDefObject != nullptr) {
    if (int status = (*env)->scopeObjects.Append(gDocDefObject)) return status;
  }
  return (*env)->AddGlobalScopeObjects();
}

}  // namespace

JsEnvironment& GlobalEnvironment() {
  // Made on the first call, which the language guards against concurrent callers. As it is never
  // deleted, threads still running at process exit can go on reading it.
  static JsEnvironment* env = new JsEnvironment();  // lives for the process
  return *env;
}

JsEnvironment& SafeEnvironment() {
  static JsEnvironment* env = new JsEnvironment();  // lives for the process
  return *env;
}

int InitStandardEnvironments(BmObject* global_object, BmObject* safe_global_object) {
  JsEnvironment& global = GlobalEnvironment();
  if (int status = global.Init(nullptr)) return status;
  if (int status = global.scopeObjects.Append(global_object)) return status;

  JsEnvironment& safe = SafeEnvironment();
  if (int status = safe.Init(nullptr)) return status;
  // This is the flag the is_restricted_context hook below reads; a null context counts as
  // unrestricted there.
  safe.restricted = 1;
  if (int status = safe.scopeObjects.Append(safe_global_object)) return status;

  ScriptHooks& hooks = GetScriptHooks();
  hooks.new_environment = &NewEmptyEnvironment;
  hooks.free_environment = &DeleteEnvironment;
  hooks.find_variable = &FindVariableValue;
  hooks.is_restricted_context = [](JsEnvironment* context) {
    return context != nullptr && context->restricted != 0;
  };
  return 0;
}

void SetDocDefObject(BmObject* object) { gDocDefObject = object; }

int MakeEnvironmentFromArgs(JsArgList* args, uint64_t index, JsEnvironment** out) {
  *out = nullptr;
  BmStr name;
  if (args != nullptr && index < args->count) name = (*args)[index]->ToStr();
  // Points into name's own bytes unless replaced by the literal below, so name has to live as long
  // as text is used.
  const char* text = name.Text();
  if (name.IsEmpty() || strcmp(text, "undefined") == 0) text = "Global";

  // Each early return below deletes the environment through this holder; only release() at the end
  // passes it to the caller.
  EnvironmentHolder env(new (std::nothrow) JsEnvironment());
  if (!env) return 5;
  if (strcmp(text, "Safe") == 0) {
    if (int status = env->Init(&SafeEnvironment())) return status;
  } else if (strcmp(text, "Global") == 0) {
    if (int status = MakeGlobalChild(&env)) return status;
  } else if (strcmp(text, "Doc") == 0) {
    BmVariant missing;
    // An absent document takes the same conversion path as a given one, through an empty variant
    // that lives to the end of this branch.
    const BmVariant& doc_arg =
        args != nullptr && index + 1 < args->count ? *(*args)[index + 1] : missing;
    BmObject* doc = nullptr;
    // Argument numbers in errors count from one: with index 0 the document is args[1] and is
    // reported as argument 2.
    if (doc_arg.ToObjectOfClass("XmDoc", &doc) != 0) return RaiseInvalidArgument(index + 2);
    if (int status = MakeGlobalChild(&env)) return status;
    if (int status = env->scopeObjects.Append(doc)) return status;
    env->thisObject = doc;
  } else if (strcmp(text, "ScreenItem") == 0) {
    (void)RaiseError("Environment is not supported on server");  // wrapped below
    return RaiseInvalidArgument(index + 2);
  } else {
    (void)RaiseError(StrConcatText("Unknown standard environment: ", name));  // wrapped below
    return RaiseInvalidArgument(index + 1);
  }
  // The extra scope objects stay at index + 2 for "Global" and "Safe" too, so the document's place
  // is kept even when it is not read. They come after the standard ones.
  if (int status = AddScopeObjectsFromArg(args, index + 2, env.get())) return status;
  *out = env.release();
  return 0;
}

int AddScopeObjectsFromArg(JsArgList* args, uint64_t index, JsEnvironment* env) {
  if (args == nullptr || index >= args->count) return 0;
  BmObject* array = nullptr;
  if ((*args)[index]->ToObjectOfClass("JsArray", &array) != 0) {
    return RaiseInvalidArgument(index + 1);
  }
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    if (int status = array->GetElemByIndex(i, &element)) return status;
    if (element.kind != kKindObject || element.object == nullptr) {
      return RaiseError("Array entry is not an object");
    }
    // A later bad element does not undo the appends already made: if the third of three entries
    // fails, the first two remain in env. MakeEnvironmentFromArgs discards the whole environment
    // in that case.
    if (int status = env->scopeObjects.Append(element.object)) return status;
  }
  return 0;
}
