// Authentication and access checks over real connections: the test's
// application (event methods in its start form, made current on every
// request thread), the web test server with the production hooks
// (InstallAuthChecks), a session store standing in for the web sessions,
// a fake clock and a recorded pause, and the server's own Cancel.
//
// Fixed paths run one check each and answer 200 with what it left:
//   /gate  KvTrans::CheckAuth        /read  CheckUrlReadAccess(X-Check-Url)
//   /save  CheckSaveAccess           /write, /delete  CheckWriteAccess
//   /call  CheckCallServerMethodAccess (X-Async: 1 for an asynchronous call)
//   /lib   CallOnCheckAuth with the library form's root
// "X-Admin: 1" marks the caller as the data service's administrator.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_cancel_function.h"
#include "app/app_fixture.h"
#include "base/thread_error.h"
#include "documents/doc_delete.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "request/access_checks.h"
#include "request/auth_install.h"
#include "request/auth_on_check.h"
#include "request/auth_provider_library.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"
#include "support/log_capture.h"
#include "util/file_url_scheme.h"
#include "web/fixed_path_table.h"
#include "web/web_auth_hooks.h"
#include "web/web_test_server.h"

namespace authtest {

using webtest::BodyOf;
using webtest::HeaderOf;
using webtest::WebTestServer;

inline XmApplication* test_app = nullptr;
inline const XmFormElem* library_root = nullptr;
inline std::atomic<int64_t> now{1700000000};
inline std::atomic<uint64_t> slept_ms{0};
// With hold_sleep set, a pause of the gate blocks until the test sets
// release_sleep (a minute at most); sleepers counts the pauses begun.
inline std::atomic<bool> hold_sleep{false};
inline std::atomic<bool> release_sleep{false};
inline std::atomic<int> sleepers{0};

// Sessions by the number of their "SessionID" cookie.
struct FakeSession {
  std::recursive_mutex lock;
  SessionLoginCache cache;
};
struct SessionStore {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<FakeSession>> sessions;
  uint64_t next = 100;
};
inline SessionStore store;
// The session of the request running on this thread and its cookie.
inline thread_local std::shared_ptr<FakeSession> request_session;
inline thread_local std::string request_session_id;

inline std::string CookieId(KvTrans* trans) {
  const char* cookie = trans->reqHeaders.GetValue("Cookie");
  if (cookie == nullptr) return "";
  std::string text = cookie;
  size_t at = text.find("SessionID=");
  if (at == std::string::npos) return "";
  at += 10;
  return text.substr(at, text.find(';', at) - at);
}

inline int FindSession(KvTrans* trans, SessionLoginRef* out) {
  std::lock_guard<std::mutex> guard(store.lock);
  auto found = store.sessions.find(CookieId(trans));
  if (found == store.sessions.end()) return 0;
  request_session = found->second;
  request_session_id = found->first;
  *out = {&request_session->cache, &request_session->lock};
  return 0;
}

inline void SendCookie(KvTrans* trans) {
  trans->SetRespHeader("Set-Cookie", ("SessionID=" + request_session_id).c_str());
}

inline int ObtainSession(KvTrans* trans, SessionLoginRef* out) {
  if (int status = FindSession(trans, out)) return status;
  if (out->cache != nullptr) return 0;
  std::lock_guard<std::mutex> guard(store.lock);
  request_session = std::make_shared<FakeSession>();
  request_session_id = std::to_string(store.next++);
  store.sessions[request_session_id] = request_session;
  SendCookie(trans);
  *out = {&request_session->cache, &request_session->lock};
  return 0;
}

inline int RenewSessionId(KvTrans* trans) {
  std::lock_guard<std::mutex> guard(store.lock);
  store.sessions.erase(request_session_id);
  request_session_id = std::to_string(store.next++);
  store.sessions[request_session_id] = request_session;
  SendCookie(trans);
  return 0;
}

inline std::string Header(KvTrans* trans, const char* name) {
  const char* value = trans->reqHeaders.GetValue(name);
  return value != nullptr ? value : "";
}

// What a check left, as the body of a 200 answer (unless it answered).
inline int Report(KvTrans* trans, int status, const std::string& extra = "") {
  if (trans->headersSent) return 2;
  std::string text = "status=" + std::to_string(status);
  if (status != 0 && status != 2) text += " error=" + Text(GetFailureText(status));
  text += " login=" + Text(trans->authLogin) + " id=" + std::to_string(trans->authUserId) +
          " obj=" + Text(trans->authObjectUrl.ToText()) +
          " object=" + (trans->authObject != nullptr ? "1" : "0") + extra;
  trans->respStatus = 200;
  trans->respStatusText = Str("OK");
  if (int s = trans->SetRespWriteMode(2)) return s;
  return trans->WriteResp(text.data(), text.size());
}

inline void Prepare(KvTrans* trans) {
  if (Header(trans, "X-Admin") == "1") trans->isLdsAdminAuth = true;
}

inline BmUrl CheckedUrl(KvTrans* trans) {
  BmUrl url;
  EXPECT_EQ(url.Parse(Header(trans, "X-Check-Url").c_str(), BmUrl::Empty()), 0);
  return url;
}

inline int Gate(KvTrans* trans) {
  Prepare(trans);
  return Report(trans, trans->CheckAuth());
}
inline int Read(KvTrans* trans) {
  Prepare(trans);
  return Report(trans, trans->CheckUrlReadAccess(CheckedUrl(trans)));
}
inline int Save(KvTrans* trans) {
  Prepare(trans);
  return Report(trans, trans->CheckSaveAccess(CheckedUrl(trans), nullptr));
}
inline int WriteCheck(KvTrans* trans, bool deleting) {
  Prepare(trans);
  bool allowed = trans->CheckWriteAccess(CheckedUrl(trans), nullptr, deleting);
  return Report(trans, 0, std::string(" allowed=") + (allowed ? "1" : "0"));
}
inline int Call(KvTrans* trans) {
  Prepare(trans);
  VariantArray args;
  BmVariant a;
  a.SetInteger(7);
  BmVariant b;
  b.SetText("two");
  EXPECT_EQ(AppendVariantCopy(&args, a), 0);
  EXPECT_EQ(AppendVariantCopy(&args, b), 0);
  bool allowed =
      CheckCallServerMethodAccess(trans, nullptr, nullptr, args, Header(trans, "X-Async") == "1");
  FreeVariantArray(&args);
  return Report(trans, 0, std::string(" allowed=") + (allowed ? "1" : "0"));
}
inline int Library(KvTrans* trans) {
  return Report(trans, CallOnCheckAuth(trans, library_root, nullptr));
}

// record(text): note(text) for code that runs without the global scope
// objects (code-library functions called from the server).
inline int RecordNote(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count != 1) return 16;
  std::lock_guard<std::mutex> guard(NoteProbe::lock);
  NoteProbe::notes.push_back(Text((*args)[0]->ToStr()));
  return 0;
}

class AuthTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    // Each suite's set-up may renew the Global environment.
    EXPECT_EQ(RegisterCancelFunction(), 0);
    EXPECT_EQ(BindGlobalFunction("record", CodeAccessClass::kApplication, &RecordNote), 0);
  }

  void SetUp() override {
    AppTest::SetUp();
    saved_web_hooks_ = GetWebAppHooks();
    test_app = app_.get();
    now = 1700000000;
    slept_ms = 0;
    hold_sleep = false;
    release_sleep = false;
    sleepers = 0;
    {
      std::lock_guard<std::mutex> guard(store.lock);
      store.sessions.clear();
    }
    const std::pair<const char*, FixedPathHandler> paths[] = {
        {"/gate", &Gate},
        {"/read", &Read},
        {"/save", &Save},
        {"/write", [](KvTrans* t) { return WriteCheck(t, false); }},
        {"/delete", [](KvTrans* t) { return WriteCheck(t, true); }},
        {"/call", &Call},
        {"/lib", &Library}};
    for (const auto& [path, handler] : paths) RegisterFixedPathHandler(path, handler);
  }

  void TearDown() override {
    server_.reset();
    for (const char* path : {"/gate", "/read", "/save", "/write", "/delete", "/call", "/lib"}) {
      RegisterFixedPathHandler(path, nullptr);
    }
    GetWebAuthHooks() = WebAuthHooks();
    GetWebAppHooks() = saved_web_hooks_;  // the tenant hook points at this test's application
    GetDeleteHooks() = DeleteHooks();
    ResetAuthProviderForTest();
    library_root = nullptr;
    test_app = nullptr;
    AppTest::TearDown();
    // The page tests of this program serve files as the program does.
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
  }

  // The application's start form with these METHOD elements (name, body).
  void SetMethods(const std::vector<std::pair<std::string, std::string>>& methods) {
    std::string form = "<QARSO-FORM><start>";
    for (const auto& [name, body] : methods) {
      form += "<METHOD NAME=\"" + name + "\" EXPR=\"" + body + "\"/>";
    }
    form += "</start></QARSO-FORM>";
    const std::string file = "start" + std::to_string(form_count_++) + ".xmd";
    dir_.WriteFile(file, form);
    XmForm* loaded = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl(file), nullptr, &loaded));
    ASSERT_OK(app_->BindEventHandlers(loaded->topElem));
  }

  // Starts the server (process settings as in Tarvo.ini) with the
  // production hooks.
  void Start(const std::string& settings = "") {
    server_ = std::make_unique<WebTestServer>(settings);
    GetWebAppHooks().select_request_tenant = [](KvTrans*) {
      SetCurrentApplication(test_app);
      return 0;
    };
    InstallAuthChecks();
    WebAuthHooks& hooks = GetWebAuthHooks();
    hooks.find_session_login = &FindSession;
    hooks.obtain_session_login = &ObtainSession;
    hooks.renew_session_id = &RenewSessionId;
    hooks.now_seconds = [] { return now.load(); };
    hooks.sleep_ms = [](uint64_t ms) {
      slept_ms += ms;
      if (!hold_sleep) return;
      ++sleepers;
      nettest::WaitFor([] { return release_sleep.load(); });
    };
  }

  // curl -s -i with the options against the path.
  std::string Get(const std::string& path, const std::string& options = "") {
    return server_->Curl("-i " + options + " " + ShellQuote(server_->Url(path)));
  }

  // The same with the checked URL in "X-Check-Url".
  std::string GetWithUrl(const std::string& path, const std::string& url,
                         const std::string& options = "") {
    return Get(path, "-H " + ShellQuote("X-Check-Url: " + url) + " " + options);
  }

  // The body of the answer.
  std::string Check(const std::string& path, const std::string& url,
                    const std::string& options = "") {
    return BodyOf(GetWithUrl(path, url, options));
  }

  std::unique_ptr<WebTestServer> server_;
  WebAppHooks saved_web_hooks_;
  int form_count_ = 0;
};

}  // namespace authtest
