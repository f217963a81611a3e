// The web server's settings: fixed once on the daemon thread during
// start-up, before any request thread exists, and read without a lock on
// every request afterwards.
//
// WebSettings holds the keys every request reads (ReadWebSettings);
// ServerSettings the values of the server's main routine that requests
// read too (ports, time-outs, request-logging patterns). Both keep their
// defaults until the readers run, so code and tests that run before the
// start-up see the documented defaults.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_str.h"

struct WebSettings {
  uint64_t maxReqSize = 67108864;  // MAX-REQ-SIZE: larger bodies get 413
  // The most members a url-encoded body and the most parts a multipart
  // body may hold; more get 413. Each costs far more than its bytes.
  uint64_t maxFormFields = 10000;  // MAX-FORM-FIELDS
  uint64_t maxFormParts = 1000;    // MAX-FORM-PARTS
  // FULL-ERROR-TEXTS: error answers carry the server's file paths as the
  // log does; off, clients get them as base names.
  bool fullErrorTexts = false;
  bool urlPathUtf8 = false;
  bool sessionCookieSecure = false;
  BmStr sameSiteAttribute = BmStr::FromText("SameSite=Lax");
  int64_t sessionExtMode = 0;
  int64_t cacheControlMaxAge = 0;
  bool hasCacheControlMaxAge = false;
  bool useKeepAlive = false;
  bool ntlmAuth = true;
  BmStr externalAuthProvider;
  bool externalAuth = false;
  int64_t authCacheTimeout = 900;
};
WebSettings& GetWebSettings();

// Reads the web keys of GlobalSettings into GetWebSettings(): 0, or 13 for
// a MAX-REQ-SIZE, MAX-FORM-FIELDS or MAX-FORM-PARTS that is not all digits
// (later keys then stay unread).
[[nodiscard]] int ReadWebSettings();

struct ServerSettings {
  uint64_t mainPort = 9000;
  bool mainPortHttps = false;
  uint64_t altPort = 0;         // ALT-PORT, else WEB-PORT
  uint32_t altPortAddress = 0;  // WEB-PORT-IP, most significant byte first
  bool altPortHttps = false;    // ALT-PORT-HTTPS, else WEB-PORT-HTTPS
  bool urlLocks = true;
  bool allowServerEval = false;
  bool allowHttpDeveloperOutput = false;
  bool dynObjectCompression = false;
  bool allowSqlRemoteQueries = false;
  bool codeCache = false;  // CODE-CACHE, exactly "1"
  int64_t codeCacheMinSize = 2048;
  int64_t maxSessions = 512;
  int64_t sessionExpiration = 1200;  // seconds
  int64_t ldsCursorKeepTimeout = 600;
  uint64_t tcpSrvTimeoutMs = 600000;  // TCP-SRV-TIMEOUT, while a request runs
  // REQUEST-HEADER-TIMEOUT (ms): the request line and headers together,
  // however slowly their bytes come.
  uint64_t requestHeaderTimeoutMs = 60000;
  // MAX-CONNECTION-THREADS: connections served at once; one more is told
  // 503 (plain HTTP) or closed (HTTPS) at once rather than kept waiting.
  uint64_t maxConnectionThreads = 1024;
  // MAX-CONNECTIONS: connections open at once, waiting or served; 0 (the
  // default) as many as MAX-CONNECTION-THREADS. Waiting ones (for their
  // head, between requests, an answer's pause) hold no thread, so it may
  // be higher; a served one past the threads waits for one.
  uint64_t maxConnections = 0;
  // MAX-CONNECTIONS-PER-ADDRESS: open connections of one client address;
  // one more is refused as past the connection cap. 0: no such cap.
  uint64_t maxConnectionsPerAddress = 256;
  // IDLE-CONNECTION-THREADS: finished connection threads kept waiting for
  // the next connection, so a new connection costs no thread start (more
  // wait a second or two after a burst, then end).
  uint64_t idleConnectionThreads = 64;
  // MIN-BODY-RATE (bytes per second, 0 off): a request body must arrive at
  // least this fast after a grace of BODY-RATE-GRACE ms, else 408.
  uint64_t minBodyRate = 500;
  uint64_t bodyRateGraceMs = 20000;
  // REQUEST-BODY-MEMORY: the most body bytes one request keeps in memory
  // while it is read; a larger body goes to a temporary file.
  uint64_t requestBodyMemory = 1048576;
  // REQUEST-BODY-MEMORY-BUDGET: the body bytes all requests together may
  // keep in memory; a request that would pass it is answered 503.
  uint64_t requestBodyMemoryBudget = 268435456;
  bool traceOn = false;               // MIN-DEBUG-TRANS-DURATION given
  uint64_t minDebugTransDuration = 0;
  // One pattern per "LOG-REQUEST" pair, in settings order.
  std::vector<std::string> requestLogPatterns;
  // The main (and alternative) port's server context; null without HTTPS.
  SSL_CTX* serverTlsContext = nullptr;
};
ServerSettings& GetServerSettings();

// The rules of the server's settings. Boolean: present with an empty
// value, "1" or exactly "true" is on, any other value off, absent the
// default.
bool ReadBoolSetting(const char* key, bool default_value);
// "0x" and hex digits, or decimal; absent or malformed: the default.
int64_t ReadIntSetting(const char* key, int64_t default_value, bool* valid = nullptr);
// Absent or empty: the default; otherwise all decimal digits, else 13.
[[nodiscard]] int ReadStrictDecimalSetting(const char* key, uint64_t default_value, uint64_t* out);
// Used only when non-empty and all decimal digits; else the default.
int64_t ReadLenientDecimalSetting(const char* key, int64_t default_value);
