// The data-service client's side of every call to the remote data server
// (the process's LDS server address): the service URL with its cache-proof
// "rnd=" value, the sending step that every operation shares (the
// "SIMULATE-LDS-DELAY" sleep, the "Compress" request once a script asked
// for compressed answers, the remote login as the default credentials of
// that origin only), and the two small clients over the same address: the
// client API's base URL for remote method calls and the form download.
//
// Calls run on the caller's thread; the server address is read as one copy
// per call, so a script replacing it never tears a URL.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

struct LdsCall;

// "http[s]://<server address>/services/LdsService?rnd=<0..1000000>".
BmUrl BuildLdsServiceUrl();

// Readies call for operation: the service URL and the operation's
// parameters (3 before any traffic for an operation the library lacks).
// In client mode every operation but OpenSession and CloseSession names
// the process's session (SessionID), opened by the first such call, so
// the locks taken on the remote server are this process's own.
[[nodiscard]] int StartLdsCall(LdsCall* call, const char* operation);
// "SIMULATE-LDS-DELAY" before every request to the remote server.
void DelayLdsRequest();
// The remote login (LdsLogin) as the default credentials of url's origin
// only; nothing without a login.
void OfferLdsCredentials(const BmUrl& url);
// Sleeps "SIMULATE-LDS-DELAY", adds "Compress" when asked, posts.
[[nodiscard]] int SendLdsCall(LdsCall* call);
// Reads the rest of the answer's parameters; running out is the end.
[[nodiscard]] int ReadLdsAnswerToEnd(LdsCall* call);

// In client mode, CloseSession of the process's session on the remote
// server (its locks freed there); 0 at once when none is open or outside
// client mode. The stop sequence does it first (InstallLdsClient adds the
// step), before the threads stop; no session opens after that.
[[nodiscard]] int CloseLdsServerSession();
// The open session's number; 0: none.
int64_t LdsServerSessionId();
void ResetLdsServerSessionForTest();

// The form text at url when the remote server serves it: 4 when it does
// not (not client mode, or no shared database's URL); the failure
// otherwise. Answers over kMaxRemoteFormBytes are refused.
inline constexpr uint64_t kMaxRemoteFormBytes = 16u << 20;
[[nodiscard]] int FetchRemoteForm(const BmUrl& url, BmStr* text);
// The form download's URL for url and a random value: the client scheme,
// the server, "/api/qarso2/get_form" and "url=<encoded>&rnd<digits>".
BmUrl RemoteFormUrl(const BmUrl& url, uint64_t random);

// RemoteMethodHooks::remote_server: the address and "LDS-HTTPS"; "Remote
// data service is not available" without an address.
[[nodiscard]] int LdsRemoteServer(BmStr* host_port, bool* https);

// The sleep before each call (milliseconds); tests record instead.
using LdsSleepFn = void (*)(uint64_t milliseconds);
void SetLdsSleepForTest(LdsSleepFn sleep);  // null: the real sleep

// Sets the program's hooks for the client side.
void InstallLdsClient();
