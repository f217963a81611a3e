// Process-wide settings of the outgoing HTTP client, the "http" and
// "https" URL schemes, Basic credentials, and the client's hooks upward.
//
// Settings ("HTTP-USE-WININET", "HTTP-PROXY", "WINHTTP",
// "WININET-HTTP-DECODING" (on by default), "TLS-VERIFY-CERT", "LEGACY-TLS"
// (both OpenSSL switches of bm_conn_wrapper.h off), "LDS-PROHIBIT-SAVE-PASSWORD",
// "HTTP-READ-TIMEOUT", "HTTP-MAX-DECODED-SIZE")
// are read once at start-up by
// ReadHttpClientSettings, before the global settings, and only read
// afterwards; HttpProxyInUse only ever turns on. The default credentials
// sit under their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/bm_str.h"
#include "util/url_scheme_table.h"

struct HttpCredentials;
class BmTcpConn;

extern std::atomic<bool> HttpUseSystemStack;
extern std::atomic<bool> HttpProxyInUse;
// "WINHTTP": system-stack clients use the WinHTTP stand-in (off: WinINet's).
extern std::atomic<bool> UseWinHttp;
// "WININET-HTTP-DECODING": the WinINet stand-in decodes gzip and deflate
// (on unless the setting turns it off).
extern std::atomic<bool> WinInetHttpDecoding;
extern BmStr HttpProxyHost;
extern uint16_t HttpProxyPort;
// "LDS-PROHIBIT-SAVE-PASSWORD": also turned on by a remote data reply.
extern std::atomic<bool> LdsProhibitSavePassword;

// Reads the settings and registers "http" and "https"; 13 for an
// "HTTP-PROXY" that is not host ":" digits, or an "HTTP-READ-TIMEOUT" or
// "HTTP-MAX-DECODED-SIZE" that is not a positive decimal number (nothing
// registered then).
[[nodiscard]] int ReadHttpClientSettings();

// The Load handler of "http" and "https": a GET whose body becomes the
// stream; info gets the content type and the final URL.
[[nodiscard]] int LoadHttpUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                              UrlResourceInfo* info);

// "Basic " + Base64 of user ":" password.
BmStr MakeBasicAuthValue(const BmStr& user, const BmStr& password);

// Scheme, host and port of a URL as a request reaches them, in lower
// case ("https://h:443"): where credentials may go.
std::string HttpOrigin(const BmUrl& url);

// The default credentials: remote data (lds) or plain HTTP, bound to the
// origin of the URL they were set for, so that no other server (nor the
// same host over plain http) receives them. Get answers empty credentials
// for a URL of another origin. Copies, taken and set under the lock.
HttpCredentials GetHttpDefaultCredentials(bool lds, const BmUrl& url);
void SetHttpDefaultCredentials(bool lds, const BmStr& user, const BmStr& password,
                               const BmUrl& for_url);
// The plain HTTP pair of the caller running on this thread (a request, a
// script), bound to the origin of the next request the thread sends (the
// first URL it asks for, before any redirect); until then no request
// carries it, requests of other threads never see it, and it wins over
// the process-wide pair for its origin.
void SetHttpDefaultCredentialsForNextRequest(const BmStr& user, const BmStr& password);
// Forgets this thread's pair: the caller it belonged to ended or another
// one starts on the thread (app/caller_context.h calls it).
void DropThreadHttpCredentials();

// "HTTP-READ-TIMEOUT": seconds a reply may keep the client waiting for
// its next bytes (default 120; "TCP-CONN-TIMEOUT", when set, wins).
extern std::atomic<uint32_t> HttpReadTimeoutSeconds;
// "HTTP-MAX-DECODED-SIZE": the most bytes a gzip or deflate reply body may
// decode to (default 64 MB).
extern std::atomic<uint64_t> HttpMaxDecodedSize;
// Arms a new outgoing HTTP connection: its reads wait at most the reply
// time-out and end when the server stops (bm_tcp_conn.h). Without
// "TCP-CONN-TIMEOUT" the same time-out also becomes the socket's receive
// and send time-out, as the system stacks have theirs: it bounds what the
// wait cannot see (a TLS handshake or record the server leaves unfinished,
// a server that takes no request bytes).
void ArmHttpConnection(BmTcpConn* tcp);

// Services of higher layers; null members use the stated default.
struct HttpClientHooks {
  // Set by the mail subsystem: RFC 2047 encoded words decoded into the
  // process code page (null: the text unchanged).
  BmStr (*decode_mime_header_text)(const BmStr& text) = nullptr;
};
HttpClientHooks& GetHttpClientHooks();
