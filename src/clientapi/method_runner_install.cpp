#include "clientapi/method_runner_install.h"

#include <new>

#include "app/app_script_hooks.h"
#include "clientapi/form_method_calls.h"
#include "clientapi/method_runner.h"
#include "clientapi/remote_method_check.h"
#include "elements/elem_script_hooks.h"
#include "elements/xm_elem.h"

namespace {

BmObject* NewSafeElem(XmElem* element) {
  // One lock for every wrapper a script makes, never freed: wrappers that
  // scripts keep may outlive any owner.
  static const SharedElemLock* lock = new SharedElemLock(new std::recursive_mutex());
  return new (std::nothrow) XmSafeElem(element, *lock);
}

}  // namespace

int InstallMethodRunner() {
  GetAppScriptHooks().new_safe_elem = &NewSafeElem;
  ElemScriptHooks& hooks = GetElemScriptHooks();
  hooks.run_form_method = &RunFormMethod;
  hooks.call_elem_method_code = &CallElemMethodCode;
  hooks.call_elem_method_code_in_class_scope = &CallElemMethodCodeInClassScope;
  InstallRemoteMethodCalls();
  return RegisterMethodRunnerClass();
}
