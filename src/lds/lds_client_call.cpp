#include "lds/lds_client_call.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_query_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/lds_client_state.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/url_text.h"
#include "clientapi/data_service_call.h"
#include "clientapi/remote_method_check.h"
#include "clientapi/web_service.h"
#include "documents/document_hooks.h"
#include "forms/form_source_hooks.h"
#include "host/daemon_host.h"
#include "host/unique_id.h"
#include "lds/lds_service.h"
#include "net/bm_http_client.h"
#include "net/bm_tcp_conn.h"
#include "net/http_client_settings.h"
#include "storage/url_checks.h"
#include "util/global_settings.h"
#include "web/server_services.h"

namespace {

void RealSleep(uint64_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<LdsSleepFn> sleep_fn{&RealSleep};

BmUrl ClientUrl(const char* path, const BmStr& query) {
  BmUrl url;
  url.scheme = BmStr::FromText(LdsHttps ? "https" : "http");
  url.host = GetLdsServerAddress();
  url.path = BmStr::FromText(path);
  url.query = query;
  return url;
}

void CloseSessionHook() { (void)CloseLdsServerSession(); }  // the start-up fails anyway

// The process's one session with the remote data server: opened by the
// first call that needs it, named by every call after, so the server
// records this process's locks and cursors under it. 0: none open.
std::mutex session_lock;
std::atomic<int64_t> session_id{0};
// Set by the close at the stop: no new session opens after it.
std::atomic<bool> sessions_ended{false};

bool CarriesSession(const char* operation) {
  return strcmp(operation, "OpenSession") != 0 && strcmp(operation, "CloseSession") != 0;
}

int SetSessionId(LdsCall* call, int64_t id) {
  BmVariant value;
  value.SetInteger(id);
  return SetLdsResult(call->request.get(), "SessionID", value);
}

// What names this client's installation to the data server: the machine
// and the settings file it was started with, so that the same client
// started again is known, and the server frees at once what its killed
// predecessor held (a killed client sends no CloseSession). Not a secret:
// the server ends only sessions of the same login by it.
BmStr InstallationId() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
  const char* ini = GlobalSettings.GetValue("TARVO-INI-PATH");
  std::string text = std::string(host) + '\n' + (ini != nullptr ? ini : "");
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char id[32];
  snprintf(id, sizeof(id), "tarvo-%016llx", static_cast<unsigned long long>(hash));
  return BmStr::FromText(id);
}

// OpenSession, once: *id the session's number.
int OpenServerSession(int64_t* id) {
  std::lock_guard<std::mutex> hold(session_lock);
  *id = session_id.load();
  if (*id != 0) return 0;
  if (sessions_ended.load()) return RaiseError("The server is stopping");
  LdsCall call;
  if (int status = PrepareLdsCall(&call, BuildLdsServiceUrl(), BmStr::FromText("OpenSession"))) {
    return status;
  }
  BmVariant installation;
  installation.SetString(InstallationId());
  if (int status = SetLdsResult(call.request.get(), "InstallationID", installation)) return status;
  if (int status = SendLdsCall(&call)) return status;
  if (int status = ReadLdsAnswerToEnd(&call)) return status;
  BmVariant value;
  int64_t opened = 0;
  const int read = call.result->GetProperty(MemberNameTable().InternText("SessionID"), &value);
  if (read != 0 || value.GetInt64(&opened) != 0 || opened <= 0) opened = 0;
  ReleaseValueObject(value);
  if (opened == 0) return RaiseError("The data server opened no session");
  session_id = opened;
  *id = opened;
  return 0;
}

// The stop's first step, while the remote server is still reachable: the
// session ends there at once (its locks freed), not at its idle logout. A
// stop signal has come already; this call still goes out.
void CloseSessionBeforeStop() {
  sessions_ended = true;
  NetStopSignalAllowance allow;
  (void)CloseLdsServerSession();  // the stop goes on either way
}

}  // namespace

void OfferLdsCredentials(const BmUrl& url) {
  const BmStr login = GetLdsLogin();
  if (login.IsEmpty()) return;
  SetHttpDefaultCredentials(true, login, GetLdsPassword(), url);
}

void DelayLdsRequest() {
  if (SimulateLdsDelay != 0) sleep_fn.load()(SimulateLdsDelay);
}

BmUrl BuildLdsServiceUrl() {
  const std::string rnd = "rnd=" + std::to_string(RandomInRangeCoarse(0, 1000000));
  return ClientUrl("/services/LdsService", BmStr::FromText(rnd.c_str()));
}

int StartLdsCall(LdsCall* call, const char* operation) {
  if (GetLdsServiceLibrary().interface == nullptr) {
    if (int status = LoadLdsServiceLibrary()) return status;
  }
  if (int status = PrepareLdsCall(call, BuildLdsServiceUrl(), BmStr::FromText(operation))) {
    return status;
  }
  if (!LdsClientMode() || !CarriesSession(operation)) return 0;
  int64_t id = 0;
  if (int status = OpenServerSession(&id)) return status;
  return SetSessionId(call, id);
}

int SendLdsCall(LdsCall* call) {
  DelayLdsRequest();
  if (LdsCompressRequests.load()) {
    BmVariant on;
    on.SetBool(true);
    if (int status = call->request->SetProperty(MemberNameTable().InternText("Compress"), on)) {
      return status;
    }
    call->compressLarge = 1;
  }
  OfferLdsCredentials(call->serviceUrl);
  return PostLdsCall(call);
}

int ReadLdsAnswerToEnd(LdsCall* call) {
  XmMethodParamObject* result = call->result.get();
  if (!result->input) return 0;
  for (;;) {
    const int status = result->ReadNextParam();
    if (status == 4) return 0;
    if (status != 0) return status;
    if (int read = result->ReadParamValue()) return read;
    if (int finish = result->ReadNextParamFinish()) return finish;
  }
}

int CloseLdsServerSession() {
  if (!LdsClientMode()) return 0;
  std::lock_guard<std::mutex> hold(session_lock);
  // Gone for this process whatever the server answers: the next call
  // opens a new one.
  const int64_t id = session_id.exchange(0);
  if (id == 0) return 0;
  LdsCall call;
  if (int status = StartLdsCall(&call, "CloseSession")) return status;
  if (int status = SetSessionId(&call, id)) return status;
  if (int status = SendLdsCall(&call)) return status;
  return ReadLdsAnswerToEnd(&call);
}

int64_t LdsServerSessionId() { return session_id.load(); }

void ResetLdsServerSessionForTest() {
  session_id = 0;
  sessions_ended = false;
}

BmUrl RemoteFormUrl(const BmUrl& url, uint64_t random) {
  const BmStr encoded = UrlEncodeStr(url.ToText());
  std::string query = "url=";
  query.append(encoded.Text(), encoded.length).append("&rnd").append(std::to_string(random));
  return ClientUrl("/api/qarso2/get_form", BmStr::FromText(query.c_str()));
}

int FetchRemoteForm(const BmUrl& url, BmStr* text) {
  if (!LdsClientMode() || !UrlIsRemote(url)) return 4;
  const BmUrl target = RemoteFormUrl(url, RandomInRangeCoarse(0, 2147483647));
  DelayLdsRequest();
  OfferLdsCredentials(target);
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("GET"), target)) return status;
  client.ldsClient = 1;
  client.useProxy = 0;
  client.useSystemStack = 0;
  client.compressAlways = LdsForceCompress ? 1 : 0;
  if (int status = client.SendRequest()) return status;
  if (client.replyBody.size > kMaxRemoteFormBytes) {
    return RaiseError("Remote form is too large");
  }
  // The reply's buffer moves into the text.
  text->TakeBlock(&client.replyBody);
  return 0;
}

int LdsRemoteServer(BmStr* host_port, bool* https) {
  *host_port = GetLdsServerAddress();
  *https = LdsHttps;
  if (host_port->IsEmpty()) return RaiseError("Remote data service is not available");
  return 0;
}

void SetLdsSleepForTest(LdsSleepFn sleep) { sleep_fn = sleep != nullptr ? sleep : &RealSleep; }

void InstallLdsClient() {
  GetRemoteMethodHooks().remote_server = &LdsRemoteServer;
  GetServerServiceHooks().close_lds_server_session = &CloseSessionHook;
  GetFormSourceHooks().fetch_remote_form = &FetchRemoteForm;
  static std::atomic<bool> stop_step_added{false};
  if (!stop_step_added.exchange(true)) {
    (void)AddBeforeStopStep(&CloseSessionBeforeStop);  // no memory: the idle logout ends it
  }
}
