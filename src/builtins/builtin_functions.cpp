#include "builtins/builtin_functions.h"

#include "base/name_atom_table.h"
#include "builtins/builtin_function_table.h"
#include "builtins/global_properties.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

namespace {

// The environment's own variable of that name; the roots have no parent.
JsVariable* OwnVariable(JsEnvironment& env, uint64_t name) {
  for (JsVariable* variable : env.variables) {
    if (variable->name == name) return variable;
  }
  return nullptr;
}

// The row's class decides at the binding, once for every row: the Safe
// environment sees only kSafe rows, and a row whose class asks more than
// the Global environment is called through the binding's gate.
int BindFunction(const BuiltinFunction& row) {
  JsNativeFn handler = row.handler != nullptr ? row.handler : &UnavailableBuiltin;
  if (int status = BindGlobalFunction(row.name, row.access, handler, row.minArgs)) return status;
  if (row.access != CodeAccessClass::kSafe) return 0;
  const uint64_t name = MemberNameTable().InternText(row.name);
  if (OwnVariable(SafeEnvironment(), name) != nullptr) return 0;
  // The same function object in both roots: one handler, one identity.
  JsVariable* global = OwnVariable(GlobalEnvironment(), name);
  if (global == nullptr) return 5;
  return SafeEnvironment().AddVariable(name, global->value, JsVariable::kDeclaredFunction);
}

// A class's registrar, or its name answering 3 with the class it would
// have, when the folder that builds it is absent.
int RunRegistrar(int (*registrar)(), const char* name, CodeAccessClass access) {
  if (registrar != nullptr) return registrar();
  if (name == nullptr) return 0;
  return BindGlobalFunction(name, access, &UnavailableBuiltin);
}

void WalkBuiltinRows(CodeAccessRowVisitor visit, void* context) {
  const BuiltinFunction* rows = BuiltinFunctions();
  for (size_t i = 0; i < BuiltinFunctionCount(); ++i) {
    visit({"built-in functions", rows[i].name, rows[i].access}, context);
  }
}

}  // namespace

BuiltinRegistrarHooks& GetBuiltinRegistrarHooks() {
  static BuiltinRegistrarHooks hooks;
  return hooks;
}

int RegisterBuiltinFunctions() {
  // The gate of every binding asks the caller's rule of its class.
  GetGlobalCodeAccessHooks().check = &CheckCallerMayRunCall;
  if (int status = RegisterCodeAccessTable(&WalkBuiltinRows)) return status;
  if (int status = RegisterGlobalProperties()) return status;
  const BuiltinFunction* rows = BuiltinFunctions();
  for (size_t i = 0; i < BuiltinFunctionCount(); ++i) {
    if (int status = BindFunction(rows[i])) return status;
  }
  const BuiltinRegistrarHooks& hooks = GetBuiltinRegistrarHooks();
  using enum CodeAccessClass;
  if (int status = RunRegistrar(hooks.dotnet_core_host, "DotNetCoreHost", kUnrestricted)) return status;
  if (int status = RunRegistrar(hooks.app_client, "ApplicationClient", kUnrestricted)) {
    return status;
  }
  if (int status = RunRegistrar(hooks.remote_task, nullptr, kUndeclared)) return status;
  if (int status = RunRegistrar(hooks.db_copier, "DatabaseCopier", kProcess)) return status;
  if (int status = RunRegistrar(hooks.ui_templates, nullptr, kUndeclared)) return status;
  return RunRegistrar(hooks.ext_app_connector, "ExtAppConnector", kSystem);
}
