#include "builtins/builtin_functions.h"

#include "base/name_atom_table.h"
#include "builtins/builtin_function_table.h"
#include "builtins/global_properties.h"
#include "script/js_standard_environments.h"

namespace {

// The environment's own variable of that name; the roots have no parent.
JsVariable* OwnVariable(JsEnvironment& env, uint64_t name) {
  for (JsVariable* variable : env.variables) {
    if (variable->name == name) return variable;
  }
  return nullptr;
}

int BindOnce(JsEnvironment& env, uint64_t name, JsNativeFn handler, JsVariable** out) {
  *out = OwnVariable(env, name);
  if (*out != nullptr) return 0;
  if (int status = env.AddNativeFunction(name, handler)) return status;
  *out = OwnVariable(env, name);
  return 0;
}

// The row's class decides here, once for every row: the Safe environment
// sees only kSafe rows, and a row whose class asks more than the Global
// environment is called through the gate.
int BindFunction(const BuiltinFunction& row) {
  uint64_t name = MemberNameTable().InternText(row.name);
  const bool safe = row.access == CodeAccessClass::kSafe;
  const bool open = safe || row.access == CodeAccessClass::kApplication;
  JsNativeFn handler = !open                    ? &BuiltinAccessGate
                       : row.handler != nullptr ? row.handler
                                                : &UnavailableBuiltin;
  JsVariable* global = nullptr;
  if (int status = BindOnce(GlobalEnvironment(), name, handler, &global)) return status;
  if (!safe || OwnVariable(SafeEnvironment(), name) != nullptr) return 0;
  // The same function object in both roots: one handler, one identity.
  return SafeEnvironment().AddVariable(name, global->value, JsVariable::kDeclaredFunction);
}

int RunRegistrar(int (*registrar)(), const char* name) {
  if (registrar != nullptr) return registrar();
  if (name == nullptr) return 0;
  JsVariable* bound = nullptr;
  return BindOnce(GlobalEnvironment(), MemberNameTable().InternText(name), &UnavailableBuiltin,
                  &bound);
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
  if (int status = RegisterCodeAccessTable(&WalkBuiltinRows)) return status;
  if (int status = RegisterGlobalProperties()) return status;
  const BuiltinFunction* rows = BuiltinFunctions();
  for (size_t i = 0; i < BuiltinFunctionCount(); ++i) {
    if (int status = BindFunction(rows[i])) return status;
  }
  const BuiltinRegistrarHooks& hooks = GetBuiltinRegistrarHooks();
  if (int status = RunRegistrar(hooks.dotnet_core_host, "DotNetCoreHost")) return status;
  if (int status = RunRegistrar(hooks.app_client, "ApplicationClient")) return status;
  if (int status = RunRegistrar(hooks.remote_task, nullptr)) return status;
  if (int status = RunRegistrar(hooks.db_copier, "DatabaseCopier")) return status;
  if (int status = RunRegistrar(hooks.ui_templates, nullptr)) return status;
  return RunRegistrar(hooks.ext_app_connector, "ExtAppConnector");
}
