// KvTrans: one HTTP connection and the thread that serves it; the thread
// then serves the next connection it is handed (Run, EndConnection).
//
// The accept loop (listenerProc, web_server.h) hands each accepted
// connection to the connection workers (web/connection_workers.h), which
// give it a transaction thread once its first bytes come; ServeConnection
// is a keep-alive loop that reads a request, routes it (the fixed-path
// table, else DispatchRequest), makes sure an answer goes out (the write
// modes below, else the error response), writes the request logs and then
// lets the connection wait for its next request without a thread
// (ParkBetweenRequests), waits for it itself when the connection cannot
// wait so, or closes the connection.
//
// Applications: every request is served by the application its own host
// names, chosen once its head is read (ChooseRequestApplication), whatever
// the connection's earlier requests were for and whichever thread serves
// it; when the request ends the thread works for none again. A parked
// connection therefore carries no application, and one that keeps a login
// keeps its thread and the application the login was made for.
//
// Threads: every field belongs to the transaction's thread, except `url`,
// `method` and the activity text, which the status page reads from other
// threads under the BmThread lock; the transaction replaces `url` and
// `method` only under that lock.
//
// Request bodies: the body stream delivers exactly the request's body (by
// Content-Length, or the decoded chunks of a chunked body, or the inflated
// bytes of a deflated one), never more, and no body byte is left on the
// connection when the response head goes out (KeepUnreadBody). Bodies
// above "MAX-REQ-SIZE" are refused with 413 and the connection is closed;
// reads are paced and memory is budgeted (kv_trans_body.cpp).
//
// Response: a status line and headers written once (WriteRespHeaders),
// body bytes in one of three modes: 0 direct to the connection, 1 through
// a 16 KB write cache, 2 collected in memory and sent with a Content-Length
// (the only mode deflate works in).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "base/bm_block.h"
#include "base/date_time.h"
#include "base/ref.h"
#include "base/t_cache_writer.h"
#include "host/bm_thread.h"
#include "net/tcp_listener.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"
#include "web/open_file_cache.h"

class BmConnWrapper;
class BmTcpConn;
struct ConnectionRecord;
struct ConnectionWork;
namespace web_internal {
class ChunkedWriter;
}
namespace platform {
struct NtlmExchange;
}

class JsObject;
class RequestParamObject;
class XmApplication;
class KvWebSession;
struct PageSnapshot;

struct RestrictedZone;

class KvTrans : public BmThread {
 public:
  KvTrans();

  BmStr GetClassName() const override { return BmStr::FromText("KvTrans"); }
  void Run() override;

  // --- Response writing (kv_trans_write.cpp) ---
  // Writes the status line and headers; 3 without a status, 3 when a
  // header name or value holds a control byte other than tab (nothing is
  // written then). Does not look at headersSent; in single mode without
  // the final flag it does nothing.
  [[nodiscard]] virtual int WriteRespHeaders(bool final);
  // In buffered mode the head waits with the body in the write cache: it
  // leaves with the first bytes that leave the cache, at a flush or at the
  // end of the request (CommitHead), and headersSent is set all the same.
  [[nodiscard]] int CommitHead();
  // True when nothing of the answer has left yet: the held head and the
  // cached body are dropped and headersSent is false again, so that a
  // failure can be answered with the error response instead.
  bool DropHeldResponse();
  // 0, or 8 ("Response headers already sent." / "Specified write mode
  // cannot be used with deflate compression.") with the mode unchanged.
  [[nodiscard]] int SetRespWriteMode(int mode);
  // The script names of the write modes: "direct", "buffered", "single"
  // (0, 1, 2); an unknown name gives -1, a mode out of range "".
  static int RespWriteModeFromName(const BmStr& name);
  static const char* RespWriteModeName(int mode);
  // 8 "Response headers already sent." with deflate left off once the head
  // went out; otherwise deflate on and single mode.
  [[nodiscard]] int EnableDeflate();
  void AddRespHeader(const char* name, const char* value);
  // The first header of the name (ASCII case ignored) gets the value, else
  // a new one is appended.
  void SetRespHeader(const char* name, const char* value);
  // The same with every byte of a script's texts, zero bytes included:
  // the head refuses a header holding one (control bytes), not a cut copy.
  void AddRespHeader(const BmStr& name, const BmStr& value);
  void SetRespHeader(const BmStr& name, const BmStr& value);
  [[nodiscard]] int WriteResp(const void* bytes, uint64_t length);
  TFile* GetRespStream();
  [[nodiscard]] int WriteReplyLine(const char* name, const char* value);
  [[nodiscard]] int FlushResponse();
  // Body bytes straight to the connection once the head went out, in
  // chunks when the answer is chunked.
  [[nodiscard]] int WriteBodyBytes(const void* bytes, uint64_t length);

  // --- Fixed replies and the error response (kv_trans_reply.cpp); each
  // fixed reply does nothing once the head went out.
  [[nodiscard]] int SendBadRequest();
  // A status answered with a short HTML page and its length (400, 405 with
  // allow as the Allow header, 414, 416, 501, 503, 505).
  [[nodiscard]] int SendStatusPage(int code, const char* allow);
  [[nodiscard]] int SendNotFound();
  [[nodiscard]] int SendAuthRequired(bool offer_basic, bool offer_ntlm);
  // The 401 of a script that refuses the caller; options "basic=0;ntlm=1"
  // pick the challenges (Basic unless turned off, NTLM when turned on).
  // Nothing for a caller of the external provider.
  [[nodiscard]] int SendWrongAuth(const BmStr& options);
  // The head of a redirect to location, read against the request URL (an
  // absolute Location on the same scheme and host); in single mode it goes
  // out at the flush.
  [[nodiscard]] int SendRedirect(const BmStr& location, int code);
  [[nodiscard]] int SendForbidden();  // 2: answered
  // 413 with the connection closed; the body is left unread. Answers the
  // raised message's status (8), for the request's failure in the logs.
  [[nodiscard]] int SendPayloadTooLarge(const BmStr& message);
  [[nodiscard]] int SendNotModified();
  // The 500 answer of a request that failed with status t before any
  // header went out: SOAP fault, JSON error object or HTML page.
  void SendErrorResponse(int t);

  // --- Request reading (kv_trans_read.cpp) ---
  // The whole body in bodyBuffer (charged to the body memory budget: 503
  // when it is spent).
  [[nodiscard]] int BufferRequestBody();
  // Charges to the same budget what a handler builds from the body
  // (decoded values, parsed trees, their copies), held until the request
  // ends: 0, or the 503 of a spent budget answered and its status.
  [[nodiscard]] int ChargeBodyDerivedMemory(uint64_t bytes);
  // --- Body pacing (kv_trans_body.cpp), for the body's reader: false when
  // the client is behind the pace (the reads waited longer than the grace
  // and the rate allow), else the socket's time-out cut to what is left.
  // The waits of the body's reads are timed between Begin and End.
  bool PaceBodyRead();
  void BeginBodyWait();
  void EndBodyWait();
  bool IsBodyLate() const { return bodyLate_; }
  void CountBodyBytes(uint64_t count);
  // Marks the body late (408, the connection closes) and raises why.
  [[nodiscard]] int RaiseBodyTooSlow();
  [[nodiscard]] int CheckSoapContentType();
  // The request's Content-Type, media type and charset, and its code page
  // from the charset (0, with a warning in the log, for an unknown one).
  void ReadRequestContentType();

  // --- Parameters (kv_trans_params.cpp) ---
  // Fills form from a url-encoded or multipart body by its media type.
  [[nodiscard]] int ParseBodyParams();
  // --- Script members (kv_trans_members.cpp): the Request object's
  // getter, setter and method tables (KvTransMembers), filled by the
  // request objects' folder at start-up; unfilled, Request.QueryString,
  // Form and Query in their least form (the parsed objects of a page run).
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // --- Web sessions (web_session_trans.cpp) ---
  // Makes sure `session` is set, finding or creating the client's session
  // (the transaction holds one reference). 0 or a failure.
  [[nodiscard]] int ObtainSession();
  [[nodiscard]] int ObtainExtSession();
  [[nodiscard]] int ObtainHookSession();
  // Extended mode: `session` := the listed session of the cookie text, or
  // null; never creates one. Always 0.
  [[nodiscard]] int FindSession();
  // Stores `session` in the configured store; 0 without a store.
  [[nodiscard]] int SaveHookSession();
  // Request.DropSession in both modes: saves and releases `session`, then
  // removes the cookie's session from the list (and the hosted store).
  [[nodiscard]] int DropSession();
  uint64_t GetSessionIdFromCookie() const;
  BmStr GetSessionCookie() const;
  // The Set-Cookie header of a request that holds a session.
  void AppendSessionCookie();
  // The end of a request: saves `session` to its store and releases it,
  // and releases the request's script objects.
  void EndRequestSession();

  // --- Files (kv_trans_files.cpp) ---
  // GET and HEAD only (405 otherwise); one byte range answers 206 and a
  // range past the end 416.
  [[nodiscard]] int SendStaticFile(const BmUrl& file_url);
  // The answer of a found file: its head (Last-Modified from modified, a
  // range's status) and its bytes from the cached open file or, without
  // one, from stream (closed here).
  [[nodiscard]] int SendFileAnswer(const BmUrl& file_url, const BmStr& path, const char* modified,
                                   const OpenStaticFileRef& file, TFile* stream, uint64_t size);
  // length bytes of the file from offset to the response.
  [[nodiscard]] int CopyFileBody(TFile* stream, const BmStr& path, uint64_t offset,
                                 uint64_t length);
  // The same from a cached open file: sendfile on a plain connection.
  [[nodiscard]] int SendFileBody(const OpenStaticFile& file, const BmStr& path, uint64_t offset,
                                 uint64_t length);
  // 2 when it answered 304, else 0.
  [[nodiscard]] int CheckModified(const DateTime& modified);
  void AddCacheControl();
  // The body of a static file sent by the transaction's carrier instead
  // of copied (the hosted web host reads the file itself); the ordinary
  // transaction sends nothing here and answers 0.
  [[nodiscard]] virtual int WriteRespStaticFile(const BmStr& path) {
    (void)path;
    return 0;
  }
  // Request.MiddlewareContext: the hosted web host's request context; 18
  // on a transaction that has none.
  [[nodiscard]] virtual int GetMiddlewareContext(BmVariant* out) {
    (void)out;
    return 18;
  }
  // The file path of the request's path inside the web folder (or a
  // mapping's folder); never outside it.
  [[nodiscard]] int MapRequestToFile(BmStr* path);
  // The files branch of dispatch: the OnWebRequest hook, then the mapped
  // file (active pages join with the page cache).
  [[nodiscard]] int DispatchRequest();
  // The handler steps of dispatch before the files: true when one took the
  // request, its status in *status.
  bool DispatchToHandlers(int* status);
  // A cached page without script: 304 for its exact time, else its text
  // (deflated for clients that accept it).
  [[nodiscard]] int SendCachedPage(const PageSnapshot& page);

  // --- Authentication and access (kv_trans_auth.cpp). The application's
  // decisions come through the hooks of web_auth_hooks.h, which the
  // request folder sets. 0 to serve; 2 when an answer (401, 403 or the
  // provider's own) has been prepared and the caller must not serve.
  [[nodiscard]] int CheckAuth();
  // OnCheckAuth for authLogin: 0 accepted, 2 refused.
  [[nodiscard]] int ProcessAuth();
  // A login cached in the request's session, when fresh.
  [[nodiscard]] int RestoreSessionAuth();
  // A decoded "NTLM " token: 0, 3, 7 (truncated) or 8 (no signature).
  [[nodiscard]] int AcceptNtlmToken(const BmStr& token);
  [[nodiscard]] int SendNtlmChallenge(const BmStr& token);
  void ReleaseNtlmExchange();
  // 8 "Url is not allowed" for the data and log folders; 2 after a 403.
  [[nodiscard]] int CheckUrlReadAccess(const BmUrl& url);
  // doc: the document to be saved, or null. 2 after a 403.
  [[nodiscard]] int CheckSaveAccess(const BmUrl& url, BmObject* doc);
  // A yes/no question before url is written or deleted; nothing is sent.
  bool CheckWriteAccess(const BmUrl& url, BmObject* doc, bool deleting);
  // Runs OnWebRequest before a fixed path unless in application-module
  // mode: 2 when it answered, 0 to go on, else a failure.
  [[nodiscard]] int CallOnWebRequestForFixedPath();

  // --- Fixed paths (resource_request.cpp, info_page.cpp)
  [[nodiscard]] int HandleResourceRequest();
  [[nodiscard]] int HandleInfoPage();

  void FlushLogBuffer();

  // The millisecond tick clock of the request logs; tests set a fake.
  static uint64_t (*tickCount)();

  // --- Connection ---
  // A thread of the connection workers (web/connection_workers.h): it waits
  // for the next connection when its own ends.
  bool poolWorker = false;
  uint32_t remoteAddress = 0;
  // remoteAddress as "a.b.c.d" for the log lines, made once per client.
  const std::string& RemoteAddressText();
  TFile* conn = nullptr;  // one reference: the connection or its TLS session
  BmTcpConn* tcpConn = nullptr;
  ConnectionRecord* connRecord = nullptr;  // its place among the pool's connections
  // The answer of this request leaves ms from now and its thread does not
  // wait for it: false when the connection cannot hold it (HTTPS, or one
  // the pool does not count), and the caller waits itself.
  bool HoldAnswerFor(uint64_t ms);
  bool isHttps = false;
  SSL_CTX* tlsContext = nullptr;

  // The application the request is served for, in `application` under
  // the thread's lock (the status page reads it); null between requests.
  void SetServedApplication(void* app);

  // --- Request ---
  bool logThisRequest = false;
  uint64_t startTicks = 0;
  BmUrl url;
  BmStr method;
  NameValueList reqHeaders;
  bool headRequest = false;  // HEAD: GET's head, and no body byte goes out
  bool http11 = true;        // HTTP/1.1 (else 1.0): chunked answers allowed
  bool hasIfModifiedSince = false;
  DateTime ifModifiedSince;
  bool clientKeepAlive = false;
  BmStr reqContentType;
  BmStr reqMediaType;
  BmStr reqCharset;
  uint64_t reqCodePage = 0;
  bool useSoapFault = false;
  bool isSoap11 = false;
  bool isWebClient = false;
  bool isFromDesktopClient = false;
  BmStr authHeader;
  BmStr authLogin;
  BmStr authPassword;
  bool isLdsAdminAuth = false;
  BmUrl authObjectUrl;
  // The zone named by "X-Qarso-Restricted-Zone", borrowed from the
  // application (zones are never removed); null outside any zone.
  const RestrictedZone* restrictedZone = nullptr;
  TFile* bodyStream = nullptr;  // one reference
  uint64_t contentLength = 0;
  Ref<BmBlock> bodyBuffer;
  BmUrl handlerUrl;

  // --- Authentication kept by the connection, for the application of the
  // request that made it (ChooseRequestApplication drops it before a
  // request of another application) ---
  int64_t authUserId = 0;
  BmObject* authObject = nullptr;  // one reference
  int ntlmState = 0;
  // The credentials and context held between the two NTLM requests
  // (hasSecurityContext when set); released at the connection's end.
  platform::NtlmExchange* ntlmExchange = nullptr;
  bool isExternalAuth = false;

  // --- Response ---
  int respStatus = 0;
  BmStr respStatusText;
  NameValueList respHeaders;
  bool keepAlive = false;
  bool deflate = false;
  bool hasContentLength = false;
  uint64_t respContentLength = 0;
  BmStr respContentType;
  int respWriteMode = 0;
  TCacheWriter* respCache = nullptr;  // one reference; made by GetRespStream in mode 1
  Ref<BmBlock> respBody;
  bool headersSent = false;
  bool useJsonFault = false;
  // The failure answer's status: faultStatusCode when a handler set one
  // (413 for a body too large, 401 or 403 for a caller refused), else 400
  // once a handler found the request's own data malformed, else 500.
  bool faultIsBadRequest = false;
  int32_t faultStatusCode = 0;

  // --- Request script state, released at the end of every request ---
  KvWebSession* session = nullptr;  // one reference
  JsObject* auxData = nullptr;      // one reference

  // --- Page run (active_page.cpp); set only while a page runs ---
  BmObject* responseObject = nullptr;  // one reference
  RequestParamObject* form = nullptr;  // one reference each
  RequestParamObject* queryString = nullptr;
  RequestParamObject* formAndQuery = nullptr;
  JsObject* query = nullptr;  // one of the three, borrowed
  BmUrl pageUrl;
  Ref<BmBlock> requestLog;

 protected:
  ~KvTrans() override;

  // The steps a transaction carried by another host reuses: the
  // per-request reset, the application and zone of the request, the
  // fixed-path routing and dispatch, and the request's end.
  void ResetRequest();
  [[nodiscard]] int ChooseRequestApplication();
  [[nodiscard]] int ReadRestrictedZone();
  void LeaveRequestApplication();
  void ReleaseRequestObjects();
  // Raises and answers a status when the head holds more than one
  // Authorization header.
  [[nodiscard]] int CheckOneAuthorizationHeader();
  int Route();
  // The request's lines in "web_req" (and its failure in the main log).
  void WriteRequestLogs(int t);

 private:
  friend class KvTransTestAccess;

  // One connection from its accept to its close or until it waits between
  // requests without a thread (ParkBetweenRequests), a kept one from its
  // next request on (ResumeConnection), and what is cleared before the
  // thread serves another.
  void ServeConnection();
  void ResumeConnection(const ConnectionWork& work);
  void ResumeHandshake(const ConnectionWork& work);
  // Takes over the accept loop's connection: time-outs and a login of none.
  void PrepareConnection();
  // The HTTPS handshake from where session left it (null: from the
  // start): true once it stands (conn is the session); false when it
  // failed (ended as a failed request) or waits for the client's next
  // flight without a thread (ParkHandshake).
  bool RunHandshake(BmConnWrapper* session);
  bool ParkHandshake(BmConnWrapper* session);
  // The connection as the set keeps it while it waits, and the hand-over
  // (false: the thread keeps it).
  ConnectionWork WaitingWork(TFile* session) const;
  bool Park(const ConnectionWork& work);
  // header_deadline: the first request's, when it began before this call
  // (0: it begins now).
  void ServeRequests(bool first, uint64_t header_deadline);
  bool ParkBetweenRequests();
  // A held answer (HoldAnswerFor) waits in the set with its connection,
  // which closes once it left: true when it does; otherwise the answer
  // leaves here after its pause.
  bool ParkHeldAnswer();
  void SendHeldAnswerHere();
  void EndConnection();
  bool parked_ = false;  // the connection waits in the set now
  // Per-request reset and the request reading; t, and whether the reading
  // ended the request (answered or not answered) or left it to the error
  // response.
  enum class ReadOutcome { kReady, kStop, kErrorResponse, kNtlmChallenge };
  ReadOutcome ReadRequest(const BmStr& line, int* t);
  // ReadRequest and, when ready, Route, with an allocation failure turned
  // into status 5 for the error response.
  ReadOutcome ReadAndRoute(const BmStr& line, int* t);
  [[nodiscard]] int PrepareBody();
  // Decodes a chunked body into the kept body and makes it the body
  // stream; 13 with *too_large set when it grows beyond limit.
  [[nodiscard]] int ReadChunkedBody(uint64_t limit, uint64_t* too_large);
  [[nodiscard]] int ReadChunks(uint64_t limit, uint64_t* too_large, TFile** spool);
  [[nodiscard]] int KeepBodyBytes(const void* bytes, uint64_t n, TFile** spool);
  [[nodiscard]] int KeepBodyAsStream(TFile* spool);
  // Decodes a "deflate" body stream into the kept body as it is read;
  // 13 with *too_large set when the decoded bytes grow beyond limit.
  [[nodiscard]] int InflateBody(uint64_t limit, uint64_t* too_large);
  // Reads what the handler left of the body into memory or a spool file,
  // so that the next request starts where this body ends.
  [[nodiscard]] int KeepUnreadBody();
  // The 503 of a spent body memory budget; answers the raised status.
  [[nodiscard]] int SendBodyMemorySpent();
  bool ChargeBodyMemory(uint64_t bytes);
  void ReleaseBodyMemory();
  TFile* bodyReader_ = nullptr;  // one reference: the paced connection
  uint64_t bodyMemoryCharge_ = 0;
  uint64_t bodyWaitMs_ = 0;
  uint64_t bodyWaitStart_ = 0;
  bool inBodyWait_ = false;
  bool bodyKept_ = false;  // the body stream reads memory or the spool file, not the connection
  uint64_t bodyBytesRead_ = 0;
  bool bodyLate_ = false;
  [[nodiscard]] int ParseAuthorization();
  // The receive time-out of the request's phase (recvTimeoutMs_). It
  // reaches the socket only before a read that waits on it
  // (PrepareSocketRead, cut to limit_ms), and only when it changes by more
  // than a little (socketTimeoutMs_: the value set, 0 unknown); the send
  // time-out is TCP-SRV-TIMEOUT for the whole connection.
  void SetRecvTimeout(uint64_t ms);
  void PrepareSocketRead(uint64_t limit_ms);
  void ApplySocketTimeout(uint64_t ms);
  uint64_t socketTimeoutMs_ = 0;
  // Before each read of the request line and headers: false once their
  // deadline passed, else the read's time-out shortened to what is left.
  bool BeforeHeaderRead();
  uint64_t recvTimeoutMs_ = 0;
  uint64_t headerDeadline_ = 0;
  void EndRequest(int t);
  std::string remoteAddressText_;
  uint32_t remoteAddressTextOf_ = 0;
  std::string logLine_;   // the request log line, its room kept between requests
  std::string headText_;  // the answer's head, likewise

  // --- The application of each request (kv_trans_application.cpp) ---
  // ChooseRequestApplication (above): after the head is read, the
  // application the request's own host names (the tenant hook) becomes the
  // thread's and the transaction's; a login the connection keeps for
  // another application is dropped first. ReleaseRequestObjects releases
  // the login object in the application it was made for.
  // Everything the connection keeps of a login (NTLM's exchange and
  // state, an external one, the login object, the user id, the names).
  void ReleaseConnectionLogin();
  // LeaveRequestApplication (above), at the end of every request and
  // connection: the thread and the transaction work for no application
  // until the next request chooses.
  // The application whose request made the login the connection keeps
  // (null before the connection's first choice).
  XmApplication* loginApplication_ = nullptr;
  BmStr PathText() const;

  // Every body byte after the head passes the body writer (the cache of
  // write mode 1 writes into it); it chunks the answer without a length on
  // a kept connection.
  void FinishChunkedBody(int t);
  [[nodiscard]] int FlushFinalResponse();
  web_internal::ChunkedWriter* bodyWriter_ = nullptr;  // one reference
  bool bodyRefused_ = false;  // 413 sent: the body stays unread, the connection closes
};

// An error text as a client sees it: every absolute file path of this
// machine (a "/a/b" or "file:///a/b" of two or more segments) cut to its
// base name, unless "FULL-ERROR-TEXTS" is on. URLs with a host and
// request paths of one segment stay.
BmStr ClientErrorText(const BmStr& text);

// Request body bytes all transactions hold in memory now.
uint64_t BodyMemoryInUse();

// The transaction served by the calling thread, or null.
KvTrans* GetCurrentKvTrans();

// The time-outs a web port's listening socket gives every accepted socket:
// the wait for the first request line and TCP-SRV-TIMEOUT for sends.
ListenSocketTimeouts WebListenSocketTimeouts();

// How long a new connection may wait for its first bytes, as its first
// read would have waited on the socket.
uint64_t FirstBytesWaitMs(bool https);

// A duration in milliseconds as seconds with up to three decimals, trailing
// zeros and point dropped: 250 -> "0.25", 1000 -> "1", 12500 -> "12.5".
// text has room for 32 bytes; the result is zero-ended, its length answered.
size_t FormatRequestSeconds(uint64_t ms, char* text);
