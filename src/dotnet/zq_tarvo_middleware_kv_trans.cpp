/*
 * Carries one request of the hosted web host through the server's request handling, and gives
 * script run by managed code a request identity. ProcessRequest reads the pseudo-headers and the
 * ordinary ones, picks application and zone, prepares body and login, then routes the request or
 * runs the web service method named after a WebSocket event. The steps hand on an int status, 0
 * meaning go on, and a failed request ends in Finish. Application and caller belong to the serving
 * thread, so entering them must be paired with leaving them. Method, URL and login change under
 * lock(), as other threads read them.
 */
#include "dotnet/zq_tarvo_middleware_kv_trans.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_fixed_reader.h"
#include "base/thread_error.h"
#include "clientapi/access_gate.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/code_library_doc.h"
#include "documents/xm_doc.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/zq_tarvo_middleware_virt_conn.h"
#include "forms/form_expr.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "request/auth_on_check.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "util/date_text.h"
#include "web/fixed_path_table.h"
#include "web/internal/web_log.h"
#include "web/login_password.h"
#include "web/private_query_paths.h"
#include "web/web_request_events.h"
#include "web/web_settings.h"

namespace {

// Equals 20,971,519, one byte under 20 MiB. The test in PrepareBodyAndLogin is inclusive, so a
// body of exactly this size can still be logged; one byte more leaves only the headers in the log.
constexpr uint64_t kMaxLoggedBody = 0x13FFFFF;

void AppendToLog(BmBlock* log, const void* bytes, uint64_t n) {
  uint64_t count = 0;
  (void)log->Write(bytes, n, &count);  // a request log that cannot grow only loses text
}

// "$remoteip": the 32-bit address as a decimal number; anything else 0.
uint32_t ParseRemoteIp(const char* text) {
  // The first character must be a digit because strtoull itself skips blanks and accepts a sign:
  // "-1" would wrap to a huge number.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 10);
  // Text left after the digits or a value past 32 bits also gives 0, so "12a" and "4294967296"
  // both read 0.
  return *end != 0 || value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// "Content-Length": absent or malformed reads 0.
uint64_t ParseContentLength(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 10);
  // On overflow strtoull answers its maximum, which the size limit in PrepareBodyAndLogin then
  // sees as an enormous body. "12, 12" has text after its first number and reads 0.
  return *end != 0 ? 0 : value;
}

bool IsWebSocketScheme(const BmStr& scheme) {
  return strcasecmp(scheme.Text(), "ws") == 0 || strcasecmp(scheme.Text(), "wss") == 0;
}

int AddObjectVariable(JsEnvironment* env, const char* name, BmObject* object) {
  BmVariant value;
  value.SetObject(object);
  return env->AddVariable(MemberNameTable().InternText(name), std::move(value), 0);
}

}  // namespace

ZqTARVOMiddlewareKvTrans::ZqTARVOMiddlewareKvTrans(ZqTARVOMiddlewareVirtConn* connection)
    : connection_(connection) {
  // This reference belongs to connection_ and is released in the destructor; tcpConn gets none of
  // its own.
  connection_->AddRef();
  connection_->AddRef();  // the transaction's conn, released by KvTrans
  conn = connection_;
  tcpConn = connection_;
  remoteAddress = 0;
  // Never started, yet it serves: without the flag every stop check on
  // its thread (the callbacks' among them) would see a stop.
  RestoreRunFlag();
}

ZqTARVOMiddlewareKvTrans::~ZqTARVOMiddlewareKvTrans() { connection_->Release(); }

void ZqTARVOMiddlewareKvTrans::DebugLog(const BmStr& text) const {
  if (debug) WriteLogLine(web_internal::kMainLog, text.Text(), 255);
}

// Answers 0 for a served request or a WebSocket that stays open, otherwise the status that ended
// it. A null login means that the host names no user, and the Authorization header is read
// instead.
int ZqTARVOMiddlewareKvTrans::ProcessRequest(const char* event, const char* login,
                                             int32_t auth_kind, int64_t user_id) {
  ResetRequest();
  SetActivityName("Wating for first request...", true);
  if (int status = reqHeaders.ReadHeaders(conn, false, false)) {
    DebugLog(StrConcatText("Unable to read request header: ", GetFailureText(status)));
    (void)SendBadRequest();
    return Finish(status);
  }
  if (int status = ReadPseudoHeaders()) return Finish(status);
  if (int status = ReadOrdinaryHeaders()) return Finish(status);
  // The application first, then its zone: a tenant's zone header names a
  // zone of the tenant, not of the main application.
  int t = ChooseRequestApplication();
  // From here a failure is carried in t to AnswerRequest, because the client is still owed an
  // answer. ReadPseudoHeaders could return early above since it sends its own 400.
  if (t == 0) t = ReadRestrictedZone();
  if (t == 0) t = PrepareBodyAndLogin(login, auth_kind, user_id);
  if (t == 0) {
    SetActivityName("Processing request...", true);
    const BmStr path = url.path;
    // A fixed path wins over the scheme: a "ws" URL whose path has a fixed handler goes through
    // Route like other requests.
    if (FindFixedPathHandler(path) == nullptr && IsWebSocketScheme(url.scheme)) {
      bool result = false;
      t = HandleWSRequest(event, &result);
      // The opening event is the access check of the socket: a method
      // that answers false refuses it.
      if (t == 0 && !result) t = 19;  // access denied
      // Kept for the socket's next events; a refused socket ends here.
      return t == 0 ? 0 : Finish(t);
    }
    t = Route();
    if (t == 0) t = FlushResponse();
  }
  return AnswerRequest(t, event);
}

int ZqTARVOMiddlewareKvTrans::ReadPseudoHeaders() {
  // Without "$more" the connection's flag stays as it was; a value other than "1" clears it.
  if (const char* more = reqHeaders.GetValue("$more")) connection_->more = strcmp(more, "1") == 0;
  const char* url_value = reqHeaders.GetValue("$url");
  const BmStr url_text = BmStr::FromText(url_value != nullptr ? url_value : "");
  remoteAddress = ParseRemoteIp(reqHeaders.GetValue("$remoteip"));
  // Patterns are matched against the raw text before it is parsed, so a URL that fails to parse
  // can still be logged. The first match ends the loop, which keeps the headers from being logged
  // twice.
  for (const std::string& pattern : GetServerSettings().requestLogPatterns) {
    if (url_text.MatchesPatternNoCase(pattern.c_str())) {
      logThisRequest = true;
      // Credentials and cookies are masked: a request log is no place for
      // them.
      const std::string block = "\r\n" + web_internal::FormatLoggedHeaders(reqHeaders);
      AppendToLog(requestLog.get(), block.data(), block.size());
      break;
    }
  }
  const char* method_value = reqHeaders.GetValue("$method");
  int parsed = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());  // the status page reads both
    method = BmStr::FromText(method_value != nullptr ? method_value : "");
    // A missing URL, a parse failure and a relative URL all end up in parsed, and the 400 goes out
    // only after the lock is released.
    parsed = url_value == nullptr ? RaiseError("Request without URL")
                                  : url.Parse(url_text.Text(), BmUrl::Empty());
    // The host hands over absolute URLs only.
    if (parsed == 0 && url.scheme.IsEmpty()) parsed = RaiseError("Request URL is not absolute");
  }
  headRequest = strcmp(method.Text(), "HEAD") == 0;
  if (parsed != 0) {
    (void)SendBadRequest();
    return parsed;
  }
  std::string init_line = LoggedUrlText(url).Text();
  init_line += '\t';
  init_line += RemoteAddressText();
  WriteLogLine("web_req_init", init_line.c_str(), 255);
  // A colon anywhere in the path is refused: "/a:b" is answered with 400 and ends with status 3.
  if (strchr(url.path.Text(), ':') != nullptr) {
    DebugLog(BmStr::FromText("Url path is not allowed"));
    (void)SendBadRequest();
    return 3;
  }
  return 0;
}

int ZqTARVOMiddlewareKvTrans::ReadOrdinaryHeaders() {
  if (const char* since = reqHeaders.GetValue("If-Modified-Since")) {
    // A date that cannot be parsed counts as no condition at all, since the flag is true only when
    // the parser answers 0.
    hasIfModifiedSince = ParseRfc822Date(since, &ifModifiedSince) == 0;
  }
  const char* connection = reqHeaders.GetValue("Connection");
  // The whole value is compared, so "keep-alive, Upgrade" does not count. This is only the
  // client's wish; WriteRespHeaders also asks for a known response length.
  clientKeepAlive = GetWebSettings().useKeepAlive && connection != nullptr &&
                    strcasecmp(connection, "keep-alive") == 0;
  contentLength = ParseContentLength(reqHeaders.GetValue("Content-Length"));
  // Without this, bytes buffered earlier could be taken for the body of this request.
  if (bodyBuffer->size != 0) (void)bodyBuffer->SetSize(0);
  ReadRequestContentType();
  const char* client = reqHeaders.GetValue("X-Qarso-Client");
  // One of three signs is enough: the client header contains "Web client", the upload page occurs
  // somewhere in the path, or the path begins with the 24 characters compared here.
  isWebClient = (client != nullptr && strstr(client, "Web client") != nullptr) ||
                strstr(url.path.Text(), "/qarso_web/service/upload_file.htm") != nullptr ||
                strncmp(url.path.Text(), "/api/qarso/GetLargeField", 24) == 0;
  return 0;
}

// The order matters: the size is checked before the body is read, the body stream exists before
// logging buffers from it, and the form of the credentials is checked before a login is taken from
// either source.
int ZqTARVOMiddlewareKvTrans::PrepareBodyAndLogin(const char* login, int32_t auth_kind,
                                                  int64_t user_id) {
  // The ordinary road's bound: a larger body is refused unread.
  if (const uint64_t limit = GetWebSettings().maxReqSize; contentLength > limit) {
    return SendPayloadTooLarge(
        BmStr::FromText(("Request body of " + std::to_string(contentLength) +
                         " bytes is larger than MAX-REQ-SIZE (" + std::to_string(limit) + ")")
                            .c_str()));
  }
  if (contentLength > 0) {
    SetActivityName("Reading request body...", true);
    const char* encoding = reqHeaders.GetValue("Content-Encoding");
    if (encoding != nullptr && strcasecmp(encoding, "deflate") == 0) {
      return RaiseError("Compressed request bodies are not accepted");
    }
  }
  if (bodyStream != nullptr) bodyStream->Release();
  // The reader is bounded to the announced length, and it is made for a length of 0 too, so
  // bodyStream is set whether or not the request has a body.
  bodyStream = new TFixedReader(conn, contentLength);
  if (logThisRequest && contentLength <= kMaxLoggedBody &&
      web_internal::IsLoggedBodyType(reqContentType)) {
    if (contentLength > 0) {
      // The log text below is copied from bodyBuffer, so the body has to be read into it first.
      if (int status = BufferRequestBody()) return status;
    }
    AppendToLog(requestLog.get(), bodyBuffer->data, bodyBuffer->size);
    AppendToLog(requestLog.get(), "\r\n\r\n", 4);
    FlushLogBuffer();
  }
  // Credentials the ordinary road would refuse (two headers, Basic that is
  // no strict Base64) are the client's fault here too: 400.
  if (int status = CheckOneAuthorizationHeader()) return RefuseCredentials(status);
  // A login from the host wins over an Authorization header, though the header's form was still
  // checked above. An empty but non-null login takes this branch too. Only auth_kind 2 marks the
  // login as external.
  if (login != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(lock());  // the status page reads the login
    authLogin = BmStr::FromText(login);
    authPassword.Free();
    authUserId = user_id;
    ntlmState = 2;
    isExternalAuth = auth_kind == 2;
    return 0;
  }
  const char* header = reqHeaders.GetValue("Authorization");
  // Neither the host nor the client names a user, so a login or password still held here is wiped
  // and the request goes on without one.
  if (header == nullptr) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    authLogin.Free();
    authPassword.Free();
    return 0;
  }
  // The comparison is case-sensitive and includes the blank, which is why decoding starts at
  // header + 6. Another scheme is no error here; the request goes on and this method sets no login
  // from it.
  if (strncmp(header, "Basic ", 6) != 0) return 0;
  BmStr decoded;
  if (int status = DecodeBasicCredentials(header + 6, &decoded)) return RefuseCredentials(status);
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    SplitLoginPassword(decoded, &authLogin, &authPassword);
  }
  // Named by the client only: OnCheckAuth confirms it later.
  (void)connection_->SetReqLogin(authLogin, false);
  return 0;
}

// The status comes back unchanged, so the request still ends as failed; once headers are out,
// AnswerRequest adds no second answer to the 400.
int ZqTARVOMiddlewareKvTrans::RefuseCredentials(int status) {
  if (status == 5) return status;  // out of memory: the request fails as any other
  WriteLogLine(web_internal::kMainLog,
               StrConcatText("Bad Authorization header: ", GetFailureText(status)).Text(), 255);
  (void)SendBadRequest();
  return status;
}

int ZqTARVOMiddlewareKvTrans::AnswerRequest(int t, const char* event) {
  (void)event;
  // A response that has begun cannot be replaced, so whatever t is, only the clean-up is left.
  if (headersSent) return Finish(t);
  if (t == 0) {
    respStatus = 200;
    respStatusText = BmStr::FromText("OK");
    // The handler succeeded without sending headers. The argument true forces out a head that
    // respWriteMode 2 would hold back with status 0.
    if (int status = WriteRespHeaders(true)) t = status;
    return Finish(t);
  }
  // Status 2 sends the response prepared so far instead of an error. With no respStatus set it
  // falls through to the error answer below. A failed write replaces 2 as the final status.
  if (t == 2 && respStatus != 0) {
    int status = WriteRespHeaders(true);
    if (status == 0) status = FlushResponse();
    return Finish(status != 0 ? status : t);
  }
  if (!GetServerSettings().allowHttpDeveloperOutput) {
    // The client learns only that the request failed; the log keeps why.
    WriteLogLine(web_internal::kMainLog, GetFailureText(t).Text(), 255);
    // Only the client gets the general text: t itself is not overwritten, so Finish and the
    // request logs still work with the real status.
    SendErrorResponse(RaiseError("Internal Server Error"));
  } else {
    SendErrorResponse(t);
  }
  return Finish(t);
}

// The order counts: keepAlive is settled before the output is flushed, the logs are written before
// the finish hook runs, and the request's objects go last because the hook and the trace still
// receive this transaction. The status of the flush or the hook does not change t.
int ZqTARVOMiddlewareKvTrans::Finish(int t) {
  EndRequestSession();
  if (bodyStream != nullptr) {
    bodyStream->Release();
    bodyStream = nullptr;
  }
  if (t != 0) keepAlive = false;
  SetActivityName(keepAlive ? "Flushing output..." : "Closing connection...", true);
  (void)connection_->FlushOutput();  // the host owns the connection: a flush either way
  SetActivityName("Finishing request...", true);
  if (logThisRequest) {
    AppendToLog(requestLog.get(), "\r\n", 2);
    FlushLogBuffer();
  }
  WriteRequestLogs(t);
  const int finished = CallOnWebRequestFinish(this);
  if (finished != 0 && finished != 2) DebugLog(GetFailureText(finished));
  web_internal::WriteThreadTrace(this);
  ReleaseRequestObjects();
  return t;
}

void ZqTARVOMiddlewareKvTrans::LeaveRequest() {
  LeaveRequestApplication();
  ClearCaller();
}

// The caller is set up first, and the login is then noted for it. If the opening request was not
// authenticated, no login is noted for later events either. LeaveRequest has to follow on the same
// thread.
void ZqTARVOMiddlewareKvTrans::EnterKeptRequest() {
  auto* app = static_cast<XmApplication*>(keptApplication_);
  SetCurrentApplication(app);
  SetServedApplication(app);
  SetRequestCaller(app, keptCaller_.zone);
  if (keptCaller_.authenticated) NoteCallerLogin(keptCaller_.userId, keptCaller_.administrator);
}

// Has to run while the opening request's application and caller are still set on the thread, so
// before LeaveRequest. The caller is copied by value because the thread's own context is cleared
// there.
void ZqTARVOMiddlewareKvTrans::KeepRequest() {
  keptApplication_ = GetCurrentApplication();
  if (const CallerContext* caller = CurrentCaller()) keptCaller_ = *caller;
}

int ZqTARVOMiddlewareKvTrans::HandleWSRequest(const char* event, bool* result) {
  *result = false;
  XmApplication* app = GetCurrentApplication();
  XmDoc* entry = app != nullptr ? app->FindWebServiceDoc(url.path) : nullptr;
  // An entry that can no longer be referenced is treated like one that was not found: status 20.
  // The reference taken here holds the entry while its library is loaded and fetched.
  if (entry == nullptr || !entry->TryAddRef()) {
    const int status = 20;
    std::string line = "Web Service not found:";
    line += method.Text();
    line += ' ';
    line += url.ToText().Text();
    line += "\r\n";
    line += GetFailureText(status).Text();
    DebugLog(BmStr::FromText(line.c_str()));
    return status;
  }
  XmDoc* doc = nullptr;
  int status = LoadCodeLibraryEntry(entry);
  // A successful fetch takes over the entry's reference and gives doc one to release below. So
  // each path releases just one of the two: entry after a failure, doc after success.
  if (status == 0) status = FetchCodeLibrary(entry, &doc);
  if (status != 0) {
    entry->Release();  // a failed fetch leaves the reference here
    return status;
  }
  status = HandleWSService(doc, event, result);
  doc->Release();
  return status;
}

int ZqTARVOMiddlewareKvTrans::HandleWSService(XmDoc* service, const char* event, bool* result) {
  *result = false;
  int status = RunWSService(service, event, result);
  if (status != 0) {
    DebugLog(StrConcatText("ZqTARVOMiddlewareKvTrans::HandleWSService() failed: ",
                           GetFailureText(status)));
  }
  return status;
}

// Runs the checks in a fixed order: the OnWebRequest hook, the method lookup, the access gate,
// then OnCheckAuth if the form asks for it, and only then the method. An early return leaves
// *result false.
int ZqTARVOMiddlewareKvTrans::RunWSService(XmDoc* service, const char* event, bool* result) {
  XmForm* form = service->Form;
  XmElem* root = service->TopElem();
  JsEnvironment hook_env;
  if (int status = InitRequestEnvironment(&hook_env)) return status;
  {
    const int status = CallOnWebRequest(this, &hook_env);
    // The hook has dealt with the event itself. This is no error, but *result is still false,
    // which ProcessRequest turns into 19 for an opening event.
    if (status == 2) return 0;
    if (status != 0) return status;
  }
  if (headersSent) return RaiseError("Response headers already sent");
  if (form != nullptr && form->keepRequestBody) {
    if (int status = BufferRequestBody()) return status;
  }
  const XmFormElem* top = form != nullptr ? form->topElem : nullptr;
  // The event's name is the method's name, and an element that is no method or has no expression
  // counts as missing. Past this test form cannot be null, since method was found through it;
  // form->auth below relies on that.
  XmFormElem* method = top != nullptr ? top->ChildByName(event) : nullptr;
  if (method == nullptr || !method->IsMethod() || !method->expr) {
    return RaiseError(StrConcatText("No such method: ", BmStr::FromText(event)));
  }
  if (int status = PassAccessGate(this, AccessClass::kAnyone)) return status;
  if (form->auth) {
    const int status = CallOnCheckAuth(this, top, root);
    // If the check has already sent a response there is nothing more to report; otherwise 2 goes
    // up to the caller.
    if (status == 2) return headersSent ? 0 : 2;
    if (status != 0) return status;
  }
  Ref<XmMethodParamObject> params = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  if (int status = params->BindToMethod(method, 0)) return status;
  JsEnvironment env;
  if (int status = env.Init(&GlobalEnvironment())) return status;
  if (int status = env.scopeObjects.Append(XmDocDefObject::Instance())) return status;
  if (int status = env.AddGlobalScopeObjects()) return status;
  if (root != nullptr) {
    if (int status = env.scopeObjects.Append(root)) return status;
    env.thisObject = root;
  }
  // The managed request context is the first parameter's value.
  if (method->methodParams.Count() != 0) {
    BmVariant context;
    if (int status = GetMiddlewareContext(&context)) return status;
    // GetMiddlewareContext added a reference for this method. It is released before set is tested,
    // so a failed SetProperty does not leak it.
    const int set = params->SetProperty(method->methodParams[0]->name, context);
    context.object->Release();  // the parameter holds its own reference
    if (set != 0) return set;
    if (int status = env.scopeObjects.Append(params.get())) return status;
  }
  if (int status = AddObjectVariable(&env, "Request", this)) return status;
  static const uint64_t active_thread = MemberNameTable().InternText("ActiveThread");
  // The method gets an environment of its own. Of the hook's variables only "ActiveThread" is
  // carried over, and it may be absent.
  for (const JsVariable* variable : hook_env.variables) {
    if (variable->name != active_thread) continue;
    if (int status = env.AddVariable(active_thread, variable->value, 0)) return status;
    break;
  }
  BmVariant value;
  if (int status = method->expr->Run(&env, &value)) return status;
  *result = value.IsTrue();
  // An object result comes with a reference to give back, and only now, because IsTrue had to look
  // at it first.
  if (value.kind == kKindObject && value.object != nullptr) value.object->Release();
  return 0;
}

// A status of 0 does not prove that headers went out: with respWriteMode 2 and no force they are
// held back. Callers that need to know must test headersSent. Without a response status it answers
// 3.
int ZqTARVOMiddlewareKvTrans::WriteRespHeaders(bool force) {
  if (respStatus == 0) return 3;
  if (respWriteMode == 2 && !force) return 0;
  if (int status = BufferRequestBody()) return status;
  // This can only turn keepAlive off. A client that asked for it still gets a closing connection
  // when the response has no known length.
  keepAlive = keepAlive && clientKeepAlive && hasContentLength;
  SetRespHeader("Date", web_internal::CurrentHttpDate());
  if (!respContentType.IsEmpty()) SetRespHeader("Content-Type", respContentType.Text());
  if (session != nullptr) AppendSessionCookie();
  if (deflate) SetRespHeader("Content-Encoding", "deflate");
  if (hasContentLength) SetRespHeader("Content-Length", std::to_string(respContentLength).c_str());
  SetActivityName("Writing response header...", true);
  if (int status = connection_->WriteRespHeader(respStatus, respStatusText, respHeaders)) {
    return status;
  }
  // Set only after a successful write, so that after a failed one AnswerRequest still tries to
  // send an error.
  headersSent = true;
  return 0;
}

int ZqTARVOMiddlewareKvTrans::WriteRespStaticFile(const BmStr& path) {
  return connection_->WriteRespStaticFile(path);
}

// Answers 18 when the connection has no managed context. Otherwise out carries an added reference
// that the caller must release, as RunWSService does.
int ZqTARVOMiddlewareKvTrans::GetMiddlewareContext(BmVariant* out) {
  DotNetCoreObject* context = connection_->Context();
  if (context == nullptr) return 18;
  context->AddRef();
  out->SetObject(context);
  return 0;
}

void ZqKvTransStub::Enter(const char* method_text, const char* login, int64_t user_id,
                          const char* url_text) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock());  // the status page reads these
    method = BmStr::FromText(method_text != nullptr ? method_text : "");
    // A URL that does not parse is cleared and not reported, as Enter has no status to return.
    if (url_text != nullptr && url.Parse(url_text, BmUrl::Empty()) != 0) url.Clear();
  }
  // Cleared first, so that the test below sees what ChooseRequestApplication chose and not an
  // application left on this thread.
  SetCurrentApplication(nullptr);
  if (url_text == nullptr || ChooseRequestApplication() != 0 ||
      GetCurrentApplication() == nullptr) {
    SetCurrentApplication(MainApplication());
  }
  // After the choice, which drops what a transaction keeps of another
  // application's login.
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    authLogin = BmStr::FromText(login != nullptr ? login : "");
  }
  authUserId = user_id;
  isExternalAuth = true;
  SetServedApplication(GetCurrentApplication());
  SetRequestCaller(GetCurrentApplication(), nullptr);
  // An empty login leaves the caller without one, and a stub's login is not noted as an
  // administrator.
  if (login != nullptr && *login != 0) NoteCallerLogin(user_id, false);
}

// Must run on the thread that called Enter, since the application and caller it clears are that
// thread's.
void ZqKvTransStub::Leave() {
  LeaveRequestApplication();
  ClearCaller();
}
