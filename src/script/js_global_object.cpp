#include "script/js_global_object.h"

#include "base/bm_error_info.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "script/js_http_response.h"
#include "script/js_math.h"
#include "script/js_object.h"
#include "script/js_ole_object.h"
#include "script/js_srw_lock.h"
#include "script/js_standard_environments.h"
#include "script/js_string.h"
#include "script/js_text_reader.h"
#include "script/xm_tag_reader_members.h"

BmStr JsGlobalObject::GetClassName() const { return BmStr::FromText("JsGlobalObject"); }

BmStr JsSafeGlobalObject::GetClassName() const { return BmStr::FromText("JsSafeGlobalObject"); }

GlobalFunctionHooks& GetGlobalFunctionHooks() {
  static GlobalFunctionHooks hooks;
  return hooks;
}

int InitScriptEnvironments() {
  // Both live for the process.
  static JsGlobalObject* global_object = new JsGlobalObject();
  static JsSafeGlobalObject* safe_object = new JsSafeGlobalObject();
  if (int status = InitStandardEnvironments(global_object, safe_object)) return status;
  RegisterJsObjectClass();
  RegisterJsArrayClass();
  RegisterErrorInfoMembers();
  RegisterXmTagReaderMembers();
  if (int status = RegisterStringClass()) return status;
  if (int status = RegisterMathObject()) return status;
  if (int status = RegisterBinaryClass()) return status;
  if (int status = RegisterSRWLockClass()) return status;
  if (int status = RegisterTextReaderClass()) return status;
  if (int status = RegisterOleFunctions()) return status;
  RegisterHttpResponseMembers();
  return 0;
}
