// The application's two request events, OnWebRequest before a request is
// served and OnWebRequestFinish after it, and the script environment they
// and the request handlers run in.
//
// Both run on the transaction's own thread. The hooks call_on_web_request
// and call_on_web_request_finish (web_hooks.h) point here once
// InstallWebRequestEvents ran; a test that sets another function there
// replaces the application's event.
#pragma once

class JsEnvironment;
class KvTrans;

// A request's environment: under the global environment (its scope objects
// copied), then the application's script object, then every global scope
// object. 0 or 5.
[[nodiscard]] int InitRequestEnvironment(JsEnvironment* env);

// The current application's OnWebRequest in env, with "Request" bound to
// the transaction and a new ActiveThread for the request's thread: 0 when
// the application has no such method, else the method's status (2: it
// answered). The handler URL is cleared first.
[[nodiscard]] int CallOnWebRequest(KvTrans* trans, JsEnvironment* env);
// The same in an environment of its own, for callers that have none.
[[nodiscard]] int CallOnWebRequestInOwnEnvironment(KvTrans* trans);
// OnWebRequestFinish in a fresh request environment with "Request" bound;
// 0 when the application has no such method.
[[nodiscard]] int CallOnWebRequestFinish(KvTrans* trans);

// Points the two hooks at the functions above.
void InstallWebRequestEvents();
