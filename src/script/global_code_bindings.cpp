/*
 * Keeps a process-wide table from name atom to access class, handler and least argument count, and
 * decides from it which function a Global variable receives. Open classes get their handler
 * directly, so calling them checks nothing here; the others share one gate, which finds the
 * binding again by name on each call and runs the handler only once the check answers 0. After the
 * registrars have run, the start-up check walks the environments and compares what their variables
 * hold with the table.
 */
#include "script/global_code_bindings.h"

#include <new>
#include <string>
#include <unordered_map>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_func_object.h"
#include "script/js_standard_environments.h"

namespace {

struct GlobalBinding {
  CodeAccessClass access;
  JsNativeFn handler;
  uint32_t minArgs;
};

// Written only by start-up's registrars, read by every call afterwards.
std::unordered_map<uint64_t, GlobalBinding>& Bindings() {
  // Allocated once and never freed, so the table has no destructor to run at exit.
  static auto* bindings = new std::unordered_map<uint64_t, GlobalBinding>();
  return *bindings;
}

bool OpenToGlobalCallers(CodeAccessClass access) {
  return access == CodeAccessClass::kSafe || access == CodeAccessClass::kApplication;
}

int CheckCall(CodeAccessClass access, const JsEnvironment* env, uint64_t arg_count,
              uint32_t min_args) {
  // Tested before the hook, so no hook can grant an undeclared class.
  if (access == CodeAccessClass::kUndeclared) return 21;
  if (auto check = GetGlobalCodeAccessHooks().check) {
    return check(access, env, arg_count, min_args);
  }
  if (OpenToGlobalCallers(access)) return 0;
  // Reached only with no hook set and a class beyond kApplication: a null env counts as
  // unrestricted and gets 0.
  return env != nullptr && env->restricted != 0 ? 21 : 0;
}

// The native function bound for every class that asks more than the Global
// environment: the caller's right first, then the binding's handler.
int GlobalCodeGate(uint64_t name, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                   BmVariant* result) {
  const auto found = Bindings().find(name);
  if (found == Bindings().end()) return 21;
  const GlobalBinding& binding = found->second;
  // A null argument list counts as zero arguments. A nonzero status returns before the handler
  // runs, leaving result untouched.
  if (int status = CheckCall(binding.access, env, args != nullptr ? args->count : 0,
                             binding.minArgs)) {
    return status;
  }
  return binding.handler(name, args, env, position, result);
}

// The native function a variable holds, or null.
const JsFuncObject* NativeFunction(const JsVariable* variable) {
  // The object kind and null tests must come before IsFuncObject and the cast, since variables may
  // hold plain values.
  if (variable->value.kind != kKindObject || variable->value.object == nullptr ||
      !variable->IsFuncObject()) {
    return nullptr;
  }
  const auto* function = static_cast<const JsFuncObject*>(variable->value.object);
  return function->isNative != 0 ? function : nullptr;
}

int RefuseUndeclared(uint64_t name, const char* where) {
  const std::string text = std::string(where) + " binding " +
                           MemberNameTable().GetName(name).Text() + " declares no access class";
  return RaiseError(text.c_str());
}

}  // namespace

GlobalCodeAccessHooks& GetGlobalCodeAccessHooks() {
  static GlobalCodeAccessHooks hooks;
  return hooks;
}

int CheckCodeAccess(CodeAccessClass access, const JsEnvironment* env) {
  return CheckCall(access, env, 0, 0);
}

int BindGlobalFunction(const char* name, CodeAccessClass access, JsNativeFn callback,
                       uint32_t min_args) {
  JsEnvironment& global = GlobalEnvironment();
  const uint64_t atom = MemberNameTable().InternText(name);
  for (JsVariable* variable : global.variables) {
    // A variable of this name, whatever it holds, ends the call with 0; neither it nor the
    // recorded class changes.
    if (variable->name == atom) return 0;
  }
  Bindings()[atom] = GlobalBinding{access, callback, min_args};
  // A kSafe callback is stored as it is, while a kUndeclared one gets the gate, which then answers
  // 21 on every call.
  return global.AddNativeFunction(atom, OpenToGlobalCallers(access) ? callback : &GlobalCodeGate);
}

CodeAccessClass GlobalBindingAccess(uint64_t name) {
  const auto found = Bindings().find(name);
  return found != Bindings().end() ? found->second.access : CodeAccessClass::kUndeclared;
}

void ForEachGlobalBinding(GlobalBindingVisitor visit, void* context) {
  for (JsVariable* variable : GlobalEnvironment().variables) {
    const JsFuncObject* function = NativeFunction(variable);
    if (function == nullptr) continue;
    // The class is the one of the binding the variable really holds: a
    // function bound another way under a declared name is undeclared.
    const auto found = Bindings().find(variable->name);
    // Both pointers are accepted because an open class leaves the handler itself in the variable
    // and any other class leaves the gate.
    const bool declared =
        found != Bindings().end() &&
        (function->target.native == &GlobalCodeGate || function->target.native == found->second.handler);
    visit(variable->name, declared ? found->second.access : CodeAccessClass::kUndeclared, context);
  }
}

int CheckGlobalBindingsDeclared() {
  struct First {
    bool found = false;
    uint64_t name = 0;
  } first;
  ForEachGlobalBinding(
      [](uint64_t name, CodeAccessClass access, void* context) {
        auto* found = static_cast<First*>(context);
        // The visitor cannot stop the walk, so later undeclared names are skipped to keep the
        // first.
        if (access != CodeAccessClass::kUndeclared || found->found) return;
        found->found = true;
        found->name = name;
      },
      &first);
  if (first.found) return RefuseUndeclared(first.name, "Global environment");
  for (JsVariable* variable : SafeEnvironment().variables) {
    if (NativeFunction(variable) == nullptr) continue;
    // Stricter than the Global pass: a name recorded as kApplication passes there but is refused
    // here.
    if (GlobalBindingAccess(variable->name) != CodeAccessClass::kSafe) {
      return RefuseUndeclared(variable->name, "Safe environment");
    }
  }
  return 0;
}
