#include "clientapi/method_runner_install.h"

#include "clientapi/form_method_calls.h"
#include "clientapi/method_runner.h"
#include "clientapi/remote_method_check.h"
#include "elements/elem_script_hooks.h"

int InstallMethodRunner() {
  ElemScriptHooks& hooks = GetElemScriptHooks();
  hooks.run_form_method = &RunFormMethod;
  hooks.call_elem_method_code = &CallElemMethodCode;
  hooks.call_elem_method_code_in_class_scope = &CallElemMethodCodeInClassScope;
  InstallRemoteMethodCalls();
  return RegisterMethodRunnerClass();
}
