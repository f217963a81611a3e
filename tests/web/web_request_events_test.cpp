// The application's OnWebRequest and OnWebRequestFinish events run as
// script in the request's environment, with Request bound and a thread
// object that the page run then shares.
#include "web/web_request_events.h"

#include <atomic>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_active_thread.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "web/page_cache.h"
#include "web_test_server.h"

namespace {

using webtest::WebTestServer;

// Atomic because the test polls the count while the server may still be finishing a request.
std::atomic<int> finish_calls{0};
// Kept only to compare addresses. No reference is taken, so the object may be gone once its
// request ends and must not be used through this pointer.
std::atomic<BmObject*> event_thread{nullptr};

// The result is borrowed from the environment, with no reference added. The cast is unchecked and
// relies on the server binding Request to a KvTrans; an unbound or non-object Request gives null.
KvTrans* RequestOf(JsEnvironment* env) {
  JsVariable* request = env->FindVariable(MemberNameTable().InternText("Request"));
  if (request == nullptr || !request->value.IsObject()) return nullptr;
  return static_cast<KvTrans*>(request->value.object);
}

// OnWebRequest's probe: answers "/hooked" itself, remembers its thread
// object and lets every other request through.
int ProbeRequest(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  // The status steers the request: 0 passes it on to normal serving, 2 says the reply is already
  // written, and 3 is a failure.
  KvTrans* trans = RequestOf(env);
  JsVariable* thread = env->FindVariable(ActiveThreadAtom());
  if (trans == nullptr || thread == nullptr) return 3;
  event_thread = thread->value.object;
  if (strcmp(trans->url.path.Text(), "/hooked") != 0) return 0;
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  if (int status = trans->WriteRespHeaders(false)) return status;
  result->SetUndefined();
  // The 14 is the length of the text without its terminator and must change with it.
  return trans->WriteResp("from the event", 14) == 0 ? 2 : 3;
}

// In the page: whether it shares OnWebRequest's thread object.
int ProbePage(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  JsVariable* thread = env->FindVariable(ActiveThreadAtom());
  result->SetText(thread != nullptr && thread->value.object == event_thread ? "same thread"
                                                                            : "other thread");
  return 0;
}

// Counts only calls that still find Request bound, so the test's total also proves the binding at
// finish time.
int ProbeFinish(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (RequestOf(env) != nullptr) ++finish_calls;
  return 0;
}

class WebRequestEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPageCache().Clear();
    // Each call makes a new object, so equal addresses in ProbePage mean a shared thread object
    // and not a factory that repeats itself.
    SetCodeThreadFactory([](BmObject*) -> BmObject* { return JsObject::New(); });
    for (auto [name, fn] :
         {std::pair{"ProbeRequest", &ProbeRequest}, std::pair{"ProbePage", &ProbePage},
          std::pair{"ProbeFinish", &ProbeFinish}}) {
      ASSERT_EQ(BindGlobalFunction(name, CodeAccessClass::kApplication, fn), 0);
    }
    Bind(kAppOnWebRequest, "ProbeRequest()");
    Bind(kAppOnWebRequestFinish, "ProbeFinish()");
    finish_calls = 0;
  }
  // The application outlives the test, so its handlers must go here. A slot can be null when SetUp
  // stopped early.
  void TearDown() override {
    for (AppEventHandler event : {kAppOnWebRequest, kAppOnWebRequestFinish}) {
      XmFormElem*& handler = GetCurrentApplication()->eventHandlers[event];
      if (handler != nullptr) handler->Release();
      handler = nullptr;
    }
    SetCodeThreadFactory(nullptr);
  }
  // The slot takes over the reference from New and is overwritten without a release, so a caller
  // must empty an occupied slot first.
  static void Bind(AppEventHandler event, const char* code) {
    XmFormElem* handler = XmFormElem::New(kFormElemMethod, nullptr);
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(CompileFormExpr(BmStr::FromText(code), JsSourcePos(), &handler->expr), 0);
    GetCurrentApplication()->eventHandlers[event] = handler;
  }
};

TEST_F(WebRequestEventsTest, EventsSeeTheRequestAndPagesShareTheirThread) {
  WebTestServer server;
  InstallWebRequestEvents();
  // The file's text differs from the event's, so the reply shows which of the two answered.
  server.dir().WriteFile("hooked", "the file");
  server.dir().WriteFile("p.htm", "<%= ProbePage() %>");
  EXPECT_EQ(server.Curl(ShellQuote(server.Url("/hooked"))), "from the event");
  EXPECT_EQ(server.Curl(ShellQuote(server.Url("/p.htm"))), "same thread");
  // The finish event can run after curl has its reply, hence the wait. Two requests give two
  // calls, the one answered by the event included.
  EXPECT_TRUE(nettest::WaitFor([] { return finish_calls == 2; }));
  // A failing event is the request's failure; nothing else is served.
  GetCurrentApplication()->eventHandlers[kAppOnWebRequest]->Release();
  GetCurrentApplication()->eventHandlers[kAppOnWebRequest] = nullptr;
  // An unknown function still compiles, as Bind asserts, and fails only when the event runs.
  Bind(kAppOnWebRequest, "nosuch()");
  std::string reply = server.Curl("-D - " + ShellQuote(server.Url("/p.htm")));
  EXPECT_EQ(reply.rfind("HTTP/1.1 500 ", 0), 0u) << reply;
}

}  // namespace
