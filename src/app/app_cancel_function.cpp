#include "app/app_cancel_function.h"

#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

int CancelFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return 2;  // not an error: the caller's run ends and nothing is raised
}

int RegisterCancelFunction() {
  return BindGlobalFunction("Cancel", CodeAccessClass::kSafe, &CancelFunction);
}
