#include "web/kv_trans.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "app/caller_context.h"
#include "host/bm_thread.h"
#include "base/bm_alloc.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "elements/elem_xml.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_tcp_conn.h"
#include "net/tls_server_start.h"
#include "platform/tcp_socket.h"
#include "platform/tick_clock.h"
#include "web/connection_workers.h"
#include "web/fixed_path_table.h"
#include "web/internal/chunked_writer.h"
#include "web/internal/web_log.h"
#include "web/private_query_paths.h"
#include "web/web_hooks.h"
#include "web/web_settings.h"

namespace {

constexpr uint64_t kFirstRequestTimeoutMs = 20000;
constexpr uint64_t kNextRequestTimeoutMs = 6000;
constexpr uint64_t kClientProtocolTimeoutMs = 30000;
// A request line longer than this is refused: it could only be a fault or
// an attempt to make the thread buffer without end.
constexpr uint64_t kMaxRequestLine = 65536;

constexpr uint64_t kCollectAfterBody = 1048576;
constexpr uint64_t kSocketTimeoutSlackMs = 250;

uint64_t RealTicks() { return platform::GetTickCount64(); }

void SetSocketTimeout(int socket, int option, uint64_t ms) {
  (void)platform::SetSocketTimeout(socket, option, ms);  // best effort
}

bool IsClientProtocolPath(const BmStr& path) {
  return path.EqualsNoCase(BmStr::FromText("/tarvo")) ||
         path.EqualsNoCase(BmStr::FromText("/services/LdsService"));
}

}  // namespace

uint64_t (*KvTrans::tickCount)() = &RealTicks;

KvTrans::KvTrans()
    : bodyBuffer(Ref<BmBlock>::Adopt(new BmBlock)),
      respBody(Ref<BmBlock>::Adopt(new BmBlock)),
      requestLog(Ref<BmBlock>::Adopt(new BmBlock)) {
  reqCodePage = ProcessCodePage;
}

KvTrans::~KvTrans() {
  if (respCache != nullptr) respCache->Release();
  respCache = nullptr;
  if (bodyWriter_ != nullptr) bodyWriter_->Release();
  EndRequestSession();
  ReleaseConnectionLogin();
  if (bodyStream != nullptr) bodyStream->Release();
  if (bodyReader_ != nullptr) bodyReader_->Release();
  ReleaseBodyMemory();
  if (respCache != nullptr) respCache->Release();
  if (conn != nullptr) conn->Release();
}

BmStr KvTrans::PathText() const {
  std::lock_guard<std::recursive_mutex> guard(lock());
  return url.path;
}

void KvTrans::SetRecvTimeout(uint64_t ms) { recvTimeoutMs_ = ms; }

void KvTrans::PrepareSocketRead(uint64_t limit_ms) {
  // A read served from pushed-back bytes never waits on the socket: a
  // pipelined or one-packet request changes no time-out at all.
  if (conn != nullptr && conn->pushed_back() != 0) return;
  ApplySocketTimeout(limit_ms < recvTimeoutMs_ ? limit_ms : recvTimeoutMs_);
}

void KvTrans::ApplySocketTimeout(uint64_t ms) {
  if (tcpConn == nullptr) return;
  // The time-out already set serves when it is at most the slack longer:
  // a deadline is then missed by that much at most and never met early,
  // and reads of a request's lines cost no system call each.
  if (socketTimeoutMs_ >= ms && socketTimeoutMs_ - ms <= kSocketTimeoutSlackMs) return;
  socketTimeoutMs_ = ms;
  SetSocketTimeout(tcpConn->socket(), SO_RCVTIMEO, ms);
}

bool KvTrans::BeforeHeaderRead() {
  const uint64_t now = tickCount();
  if (now >= headerDeadline_) return false;
  PrepareSocketRead(headerDeadline_ - now);
  return true;
}

void KvTrans::ResetRequest() {
  contentLength = 0;
  bodyRefused_ = false;
  ResetActivity();
  logThisRequest = false;
  startTicks = tickCount();
  handlerUrl.Clear();
  respStatus = 0;
  respStatusText.Free();
  respHeaders.Clear();
  (void)respHeaders.AppendPair("Server", "QARSO");
  reqCodePage = ProcessCodePage;
  useSoapFault = isSoap11 = isWebClient = isFromDesktopClient = false;
  useJsonFault = isLdsAdminAuth = deflate = hasContentLength = false;
  faultIsBadRequest = false;
  faultStatusCode = 0;
  (void)TakeElemNodeBudgetSpent();  // a mark left by an earlier request's read
  respContentLength = 0;
  authHeader.Free();
  keepAlive = GetWebSettings().useKeepAlive;
  clientKeepAlive = false;
  hasIfModifiedSince = false;
  headRequest = false;
  http11 = true;
  respContentType.Free();
  respWriteMode = 0;
  // The body writer lasts as long as its connection; the write cache is
  // made when a request asks for it.
  if (respCache != nullptr) respCache->Release();
  respCache = nullptr;
  if (bodyWriter_ != nullptr && bodyWriter_->inner() != conn) {
    bodyWriter_->Release();
    bodyWriter_ = nullptr;
  }
  if (bodyWriter_ == nullptr) {
    bodyWriter_ = new web_internal::ChunkedWriter(conn);
  } else {
    bodyWriter_->Reset();
  }
  (void)respBody->SetSize(0);
  if (bodyBuffer->size != 0) {
    bodyBuffer.Reset();
    bodyBuffer = Ref<BmBlock>::Adopt(new BmBlock);
  }
  ReleaseBodyMemory();
  if (bodyReader_ != nullptr) bodyReader_->Release();
  bodyReader_ = nullptr;
  bodyLate_ = false;
  bodyKept_ = false;
  headersSent = false;
  authObjectUrl.Clear();
  restrictedZone = nullptr;
  pageUrl.Clear();  // a page of an earlier request gives this one no page context
}

void KvTrans::Run() {
  ConnectionWork work;  // a kept connection to resume when its session is set
  for (;;) {
    bool served = true;
    if (work.handshaking) {
      ResumeHandshake(work);
    } else if (work.session != nullptr) {
      ResumeConnection(work);
    } else if (tcpConn != nullptr) {
      ServeConnection();
    } else {
      served = false;  // a pool thread started to wait
    }
    const bool parked = std::exchange(parked_, false);
    EndConnection();
    if (!poolWorker) return;  // started by hand, not counted by the pool
    work = ConnectionWork{};
    if (!AwaitNextConnection(served && !parked ? connRecord : nullptr, &work)) {
      CollectThreadMemory(1);  // an ended thread's heap would otherwise stay with the process
      return;
    }
    remoteAddress = work.peerAddress;
    tcpConn = work.session != nullptr ? nullptr : work.connection;
    isHttps = work.https;
    tlsContext = work.tlsContext;
    connRecord = work.record;
  }
}

void KvTrans::ResumeConnection(const ConnectionWork& work) {
  conn = work.session;
  tcpConn = work.connection;
  socketTimeoutMs_ = work.socketTimeoutMs;
  SetRecvTimeout(work.readTimeoutMs);
  ServeRequests(false, work.headerDeadline);
}

// Between two requests of a kept-alive connection whose stream holds
// nothing of the next one: the connection waits in the set, and whichever
// thread its next bytes wake serves them. A login that lives with the
// connection (NTLM's, an external one, a kept login object) keeps it on
// this thread.
bool KvTrans::ParkBetweenRequests() {
  if (connRecord == nullptr || conn == nullptr || tcpConn == nullptr || !conn->CanWaitOnSocket()) {
    return false;
  }
  if (authObject != nullptr || ntlmExchange != nullptr || ntlmState != 0 || authUserId != 0 ||
      isExternalAuth) {
    return false;
  }
  const uint64_t now = tickCount();
  auto after = [now](uint64_t ms) { return ms > UINT64_MAX - now ? UINT64_MAX : now + ms; };
  ConnectionWork work = WaitingWork(conn);
  work.readTimeoutMs = recvTimeoutMs_;
  work.headerDeadline = after(GetServerSettings().requestHeaderTimeoutMs);
  // What the first read of the next request line would have waited.
  work.deadline = std::min(work.headerDeadline, after(recvTimeoutMs_));
  if (const uint64_t held = tcpConn->output_held_until()) work.sendAt = work.deadline = held;
  // Once parked the connection is another thread's: the body writer's
  // reference on it goes first.
  if (bodyWriter_ != nullptr) bodyWriter_->Release();
  bodyWriter_ = nullptr;
  return Park(work);
}

bool KvTrans::HoldAnswerFor(uint64_t ms) {
  if (isHttps || tcpConn == nullptr || conn != tcpConn || connRecord == nullptr) return false;
  tcpConn->HoldOutputUntil(platform::GetTickCount64() + ms);
  return true;
}

bool KvTrans::ParkHeldAnswer() {
  if (tcpConn == nullptr || tcpConn->output_held_until() == 0) return false;
  if (connRecord != nullptr && conn == tcpConn) {
    ConnectionWork work = WaitingWork(conn);
    work.sendAt = work.deadline = tcpConn->output_held_until();
    work.closeAfterSend = true;
    if (bodyWriter_ != nullptr) bodyWriter_->Release();  // its reference on the connection
    bodyWriter_ = nullptr;
    if (Park(work)) return true;
  }
  SendHeldAnswerHere();
  return false;
}

void KvTrans::SendHeldAnswerHere() {
  if (tcpConn == nullptr || tcpConn->output_held_until() == 0) return;
  const uint64_t now = platform::GetTickCount64();
  if (tcpConn->output_held_until() > now) SleepUnlessStopped(tcpConn->output_held_until() - now);
  tcpConn->HoldOutputUntil(0);
  if (conn != nullptr && conn->FlushOutput() != 0) keepAlive = false;
}

ConnectionWork KvTrans::WaitingWork(TFile* session) const {
  ConnectionWork work;
  work.connection = tcpConn;
  work.peerAddress = remoteAddress;
  work.https = isHttps;
  work.tlsContext = tlsContext;
  work.session = session;
  work.socketTimeoutMs = socketTimeoutMs_;
  work.record = connRecord;
  return work;
}

bool KvTrans::Park(const ConnectionWork& work) {
  TFile* kept = conn;
  conn = nullptr;
  tcpConn = nullptr;
  if (ParkConnection(work)) {
    parked_ = true;
    return true;
  }
  conn = kept;
  tcpConn = work.connection;
  return false;
}

// Nothing of one connection's client may reach the next one served on
// this thread: its login, session, objects, headers and errors go here.
void KvTrans::EndConnection() {
  if (conn != nullptr) {
    (void)conn->Close();  // ends the connection in any case
    conn = nullptr;
  }
  tcpConn = nullptr;
  if (respCache != nullptr) respCache->Release();
  respCache = nullptr;
  if (bodyWriter_ != nullptr) bodyWriter_->Release();  // its reference on the connection
  bodyWriter_ = nullptr;
  EndRequestSession();
  ReleaseConnectionLogin();
  loginApplication_ = nullptr;
  LeaveRequestApplication();
  // An empty block holds nothing of the client (and ends here after every
  // request of a connection that waits without a thread).
  if (bodyBuffer->size != 0) {
    bodyBuffer.Reset();
    bodyBuffer = Ref<BmBlock>::Adopt(new BmBlock);
  }
  ReleaseBodyMemory();
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    url.Clear();
    method.Free();
  }
  isLdsAdminAuth = false;
  authObjectUrl.Clear();
  reqHeaders.Clear();
  respHeaders.Clear();
  if (bodyReader_ != nullptr) bodyReader_->Release();
  bodyReader_ = nullptr;
  if (requestLog->size != 0) {
    requestLog.Reset();
    requestLog = Ref<BmBlock>::Adopt(new BmBlock);
  }
  SetDesc("");
  SetActivityName(kAwaitingConnectionActivity, false);
  ClearThreadError();
}

void KvTrans::ServeConnection() {
  PrepareConnection();
  if (isHttps) {
    ApplySocketTimeout(kFirstRequestTimeoutMs);  // the handshake's reads
    if (!RunHandshake(nullptr)) return;
  }
  ServeRequests(true, 0);
}

void KvTrans::PrepareConnection() {
  conn = tcpConn;  // the accept loop's reference passes to conn
  // A socket from a web port's accept loop already carries the first
  // request's receive time-out and the send time-out; any other starts
  // with none known.
  socketTimeoutMs_ = tcpConn->inherited_receive_ms();
  // Sends wait TCP-SRV-TIMEOUT throughout; only the receive time-out
  // follows the phases of each request, one system call per change that a
  // socket read meets.
  const uint64_t send_ms = GetServerSettings().tcpSrvTimeoutMs;
  if (tcpConn->inherited_send_ms() == 0 || tcpConn->inherited_send_ms() != send_ms) {
    SetSocketTimeout(tcpConn->socket(), SO_SNDTIMEO, send_ms);
  }
  ntlmState = 0;
  isExternalAuth = false;
  authUserId = 0;
  SetRecvTimeout(kFirstRequestTimeoutMs);
}

bool KvTrans::RunHandshake(BmConnWrapper* session) {
  bool waiting = false;
  // A full handshake's key exchange and signature take a while: the set
  // gets another leader first. A resumed one is over sooner than that
  // hand-over would cost.
  int status = StepHttpsSession(tcpConn, tlsContext, remoteAddress, false, &session, &waiting,
                                &ShareSetBeforeLongWork);
  if (status == 0 && waiting) {
    if (ParkHandshake(session)) return false;
    // The connection cannot wait without a thread: the rest waits here.
    status = StepHttpsSession(tcpConn, tlsContext, remoteAddress, true, &session, &waiting);
  }
  if (status != 0) {
    ResetRequest();
    keepAlive = false;
    EndRequest(status);
    return false;
  }
  conn = session;
  tcpConn->Release();  // the session keeps the connection alive
  return true;
}

// A handshake that waits for the client's next flight waits in the set,
// like a kept connection between requests; its connection keeps the
// reference conn held.
bool KvTrans::ParkHandshake(BmConnWrapper* session) {
  if (connRecord == nullptr) return false;
  ConnectionWork work = WaitingWork(session);
  work.handshaking = true;
  work.deadline = tickCount() + kFirstRequestTimeoutMs;
  return Park(work);
}

void KvTrans::ResumeHandshake(const ConnectionWork& work) {
  tcpConn = work.connection;
  PrepareConnection();
  socketTimeoutMs_ = work.socketTimeoutMs;
  if (RunHandshake(static_cast<BmConnWrapper*>(work.session))) ServeRequests(true, 0);
}

void KvTrans::ServeRequests(bool first, uint64_t header_deadline) {
  for (;;) {
    ResetRequest();
    if (IsStopRequested()) {
      // The server stops: a request not yet begun is not read, so that
      // nothing is stored after the stores' last flush.
      keepAlive = false;
      EndRequest(0);
      return;
    }
    SetActivityName(first ? "Wating for first request..." : "Wating for subsequent request...",
                    true);
    BmStr line;
    headerDeadline_ = header_deadline != 0 ? std::exchange(header_deadline, 0)
                                           : tickCount() + GetServerSettings().requestHeaderTimeoutMs;
    auto before_read = [this] { return BeforeHeaderRead(); };
    int t = web_internal::ReadBoundedLine(conn, kMaxRequestLine, &line, before_read);
    // One empty line before a request is a client's leftover, not an error.
    if (t == 0 && line.length == 0) {
      t = web_internal::ReadBoundedLine(conn, kMaxRequestLine, &line, before_read);
    }
    if (t == web_internal::kBareCarriageReturn || t == 13 || t == web_internal::kDeadlinePassed) {
      // Answered at once rather than left to the read time-out.
      keepAlive = false;
      (void)SendStatusPage(t == 13 ? 414 : t == web_internal::kDeadlinePassed ? 408 : 400, nullptr);
      EndRequest(0);
      return;
    }
    if (t != 0) {
      // Peer gone, time-out or an endless line: closed without an answer.
      keepAlive = false;
      EndRequest(0);
      return;
    }
    startTicks = tickCount();
    // The header's reads are cut to the header deadline anyway; the body's
    // reads take this time-out.
    SetRecvTimeout(GetServerSettings().tcpSrvTimeoutMs);
    ReadOutcome outcome = ReadAndRoute(line, &t);
    if (outcome == ReadOutcome::kReady) {
      if (t == 0) {
        if (int status = FlushFinalResponse()) {
          t = status;
          outcome = ReadOutcome::kStop;
        }
      }
    } else if (outcome == ReadOutcome::kNtlmChallenge) {
      t = 0;
    }
    if (outcome == ReadOutcome::kReady || outcome == ReadOutcome::kErrorResponse) {
      // A failure before any byte left replaces the answer begun.
      if (t != 0 && t != 2 && headersSent) (void)DropHeldResponse();
      if (!headersSent) {
        if (t == 0) {
          respStatus = 200;
          respStatusText = BmStr::FromText("OK");
          t = WriteRespHeaders(true);
          // A refused head (a handler's header with a line break) still
          // gets an answer.
          if (t == 3) SendErrorResponse(t);
        } else if (t == 2 && respStatus != 0) {
          (void)WriteRespHeaders(true);  // the connection closes after status 2 anyway
        } else if (bodyLate_) {
          (void)SendStatusPage(408, nullptr);  // the connection closes after the failure
        } else {
          SendErrorResponse(t);
        }
      }
    }
    if (outcome == ReadOutcome::kNtlmChallenge) keepAlive = true;
    if (CommitHead() != 0) keepAlive = false;  // a head still held leaves now
    FinishChunkedBody(t);
    BmStr path = PathText();
    EndRequest(t);
    if (!keepAlive) return;
    SetRecvTimeout(IsClientProtocolPath(path) ? kClientProtocolTimeoutMs : kNextRequestTimeoutMs);
    SetDesc("");
    if (ParkBetweenRequests()) return;
    SendHeldAnswerHere();  // kept on this thread, the answer leaves after its pause here
    if (!keepAlive) return;
    first = false;
  }
}

// A request that runs the process out of memory somewhere below ends as
// that request's failure (500, the connection closed), never as the end of
// the thread or the process: the size of most allocations is the client's
// choice.
KvTrans::ReadOutcome KvTrans::ReadAndRoute(const BmStr& line, int* t) {
  ReadOutcome outcome = ReadOutcome::kStop;
  try {
    outcome = ReadRequest(line, t);
    if (outcome == ReadOutcome::kReady) {
      SetActivityName("Processing request...", true);
      *t = Route();
    }
  } catch (const std::bad_alloc&) {
    WriteLogLine(web_internal::kMainLog, "Out of memory while serving a request", 255);
    *t = kStatusOutOfMemory;
    keepAlive = false;
    if (outcome == ReadOutcome::kStop) outcome = ReadOutcome::kErrorResponse;
  }
  return outcome;
}

void KvTrans::EndRequest(int t) {
  EndRequestSession();
  if (bodyStream != nullptr) {
    (void)bodyStream->Close();  // drops its reference
    bodyStream = nullptr;
  }
  if (t != 0) keepAlive = false;
  if (keepAlive) {
    SetActivityName("Flushing output...", true);
    if (conn->FlushOutput() != 0) keepAlive = false;
  } else {
    SetActivityName("Closing connection...", true);
    if (conn != nullptr && !ParkHeldAnswer()) {
      (void)conn->Close();  // consumes the reference; a failed close changes nothing here
      if (connRecord != nullptr) ReleaseClosedConnection(std::exchange(connRecord, nullptr));
    }
    conn = nullptr;
  }
  SetActivityName("Finishing request...", true);
  if (logThisRequest) {
    uint64_t count = 0;
    (void)requestLog->Write("\r\n", 2, &count);
    FlushLogBuffer();
  }
  WriteRequestLogs(t);
  if (auto finish = GetWebAppHooks().call_on_web_request_finish) {
    int status = finish(this);
    if (status != 0 && status != 2) {
      WriteLogLine(web_internal::kMainLog, GetFailureText(status).Text(), 255);
    }
  }
  web_internal::WriteThreadTrace(this);
  if (!keepAlive) ReleaseRequestObjects();
  // A large body and what was parsed from it are gone now; their pages go
  // back to the system rather than stay with this thread's heap (or an
  // abandoned one once the thread ends).
  if (contentLength >= kCollectAfterBody) {
    bodyBuffer.Reset();
    bodyBuffer = Ref<BmBlock>::Adopt(new BmBlock);
    ReleaseBodyMemory();
    CollectThreadMemory(1);
  }
  // Last: everything above may still work for the request's application
  // and caller. The thread serves nobody until the next request is read.
  LeaveRequestApplication();
  ClearCaller();
}

const std::string& KvTrans::RemoteAddressText() {
  if (remoteAddressText_.empty() || remoteAddressTextOf_ != remoteAddress) {
    remoteAddressText_ = web_internal::FormatAddress(remoteAddress);
    remoteAddressTextOf_ = remoteAddress;
  }
  return remoteAddressText_;
}

void KvTrans::WriteRequestLogs(int t) {
  BmStr url_text;
  BmStr method_text;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    url_text = LoggedUrlText(url);
    method_text = method;
  }
  BmStr error;
  if (t != 0) error = GetFailureText(t);
  if (t != 0 && t != 2 && t != 20 && strcmp(method_text.Text(), "OPTIONS") != 0) {
    std::string line = "Error occurred while processing ";
    line += method_text.Text();
    line += ' ';
    line += url_text.Text();
    line += "\r\n";
    line += error.Text();
    WriteLogLine(web_internal::kMainLog, line.c_str(), 255);
  }
  std::string& line = logLine_;
  line.assign(url_text.Text(), url_text.length);
  line += '\t';
  line += RemoteAddressText();
  line += '\t';
  char seconds[32];
  line.append(seconds, FormatRequestSeconds(tickCount() - startTicks, seconds));
  line += '\t';
  if (t != 0) line += error.UnifySpaces().Text();
  WriteLogLine("web_req", line.c_str(), 255);
}

int KvTrans::Route() {
  BmStr path = PathText();
  if (FixedPathHandler handler = FindFixedPathHandler(path)) return handler(this);
  return DispatchRequest();
}

void KvTrans::FlushLogBuffer() {
  WriteLogLine(web_internal::kMainLog, "", 255);
  if (requestLog->size != 0) {
    std::string bytes(reinterpret_cast<const char*>(requestLog->data), requestLog->size);
    AppendLogFile(web_internal::kMainLog, bytes.c_str());
    if (LogEchoesToConsole(web_internal::kMainLog)) WriteConsoleMessage(bytes.c_str());
  }
  requestLog.Reset();
  requestLog = Ref<BmBlock>::Adopt(new BmBlock);
}

ListenSocketTimeouts WebListenSocketTimeouts() {
  ListenSocketTimeouts timeouts;
  timeouts.receive_ms = static_cast<uint32_t>(kFirstRequestTimeoutMs);
  const uint64_t send_ms = GetServerSettings().tcpSrvTimeoutMs;
  // A value past what the option holds stays each connection's to set.
  if (send_ms <= UINT32_MAX) timeouts.send_ms = static_cast<uint32_t>(send_ms);
  return timeouts;
}

uint64_t FirstBytesWaitMs(bool https) {
  // A plain connection's first read is cut to the header deadline too;
  // a handshake's reads are not.
  return https ? kFirstRequestTimeoutMs
               : std::min(kFirstRequestTimeoutMs, GetServerSettings().requestHeaderTimeoutMs);
}

KvTrans* GetCurrentKvTrans() {
  BmThread* thread = GetCurrentBmThread();
  if (thread == nullptr) return nullptr;
  if (strcmp(thread->GetClassName().Text(), "KvTrans") != 0) return nullptr;
  return static_cast<KvTrans*>(thread);
}

size_t FormatRequestSeconds(uint64_t ms, char* text) {
  char* end = std::to_chars(text, text + 24, ms / 1000).ptr;
  uint64_t fraction = ms % 1000;
  if (fraction != 0) {
    *end++ = '.';
    for (uint64_t unit = 100; fraction != 0; unit /= 10) {
      *end++ = static_cast<char>('0' + fraction / unit);
      fraction %= unit;
    }
  }
  *end = 0;
  return static_cast<size_t>(end - text);
}
