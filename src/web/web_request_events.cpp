/*
 * Runs the application's script handlers for the start and the finish of a request. Each handler
 * is looked up in the current application's eventHandlers and runs in a script environment where
 * "Request" names the transaction. A thread-local trace token links the two calls: the first
 * stores it and the second takes it, so both have to run on the same thread, in that order.
 */
#include "web/web_request_events.h"

#include <cstdint>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_active_thread.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"

namespace {

// The trace token of the request's OnWebRequest, ended after its
// OnWebRequestFinish; both run on the transaction's thread.
thread_local uint64_t on_web_request_trace = 0;

const FormExpr* EventBody(AppEventHandler event) {
  const XmFormElem* handler = GetCurrentApplication()->eventHandlers[event];
  if (handler == nullptr || !handler->expr) return nullptr;
  return handler->expr.get();
}

int BindRequest(JsEnvironment* env, KvTrans* trans) {
  BmVariant value;
  value.SetObject(trans);
  return env->AddVariable(MemberNameTable().InternText("Request"), std::move(value), 0);
}

}  // namespace

int InitRequestEnvironment(JsEnvironment* env) {
  if (int status = env->Init(&GlobalEnvironment())) return status;
  if (int status = env->scopeObjects.Append(XmDocDefObject::Instance())) return status;
  return env->AddGlobalScopeObjects();
}

int CallOnWebRequest(KvTrans* trans, JsEnvironment* env) {
  trans->handlerUrl.Clear();
  auto hook = GetWebAppHooks().call_on_web_request;
  // InstallWebRequestEvents puts CallOnWebRequestInOwnEnvironment in this hook, and that function
  // calls back into this one. Without the comparison the two would call each other without end.
  // Any other function replaces the event, and env is then left unused.
  if (hook != nullptr && hook != &CallOnWebRequestInOwnEnvironment) return hook(trans);
  const FormExpr* body = EventBody(kAppOnWebRequest);
  if (body == nullptr) return 0;
  if (int status = BindRequest(env, trans)) return status;
  if (int status = BindActiveThread(nullptr, env)) return status;
  static const uint64_t name = MemberNameTable().InternText("OnWebRequest");
  // The token is stored before the handler runs, so CallOnWebRequestFinish can end the trace even
  // when the handler returns an error.
  on_web_request_trace = InvokeCallTraceHook(body->Position(), env, name, nullptr);
  return body->RunDiscardResult(env);
}

int CallOnWebRequestInOwnEnvironment(KvTrans* trans) {
  JsEnvironment env;
  if (int status = InitRequestEnvironment(&env)) return status;
  return CallOnWebRequest(trans, &env);
}

int CallOnWebRequestFinish(KvTrans* trans) {
  const FormExpr* body = EventBody(kAppOnWebRequestFinish);
  // The token is taken and cleared before anything can return, so a failure below cannot leave it
  // behind for the next request on this thread.
  const uint64_t trace = on_web_request_trace;
  on_web_request_trace = 0;
  // A missing finish handler is not enough to stop here: a nonzero token still needs an
  // environment for the hook call that ends the trace.
  if (body == nullptr && trace == 0) return 0;
  JsEnvironment env;
  if (int status = InitRequestEnvironment(&env)) return status;
  if (int status = BindRequest(&env, trans)) return status;
  // A traced OnWebRequest is ended here, with or without a finish event.
  static const uint64_t name = MemberNameTable().InternText("OnWebRequest");
  InvokeCallHook(body != nullptr ? body->Position() : JsSourcePos(), &env, trace, name, nullptr);
  return body != nullptr ? body->RunDiscardResult(&env) : 0;
}

void InstallWebRequestEvents() {
  GetWebAppHooks().call_on_web_request = &CallOnWebRequestInOwnEnvironment;
  GetWebAppHooks().call_on_web_request_finish = &CallOnWebRequestFinish;
}
