// The transaction of one request the hosted web host carries
// (ZqTARVOMiddlewareKvTrans), and the request identity managed code holds
// for script code it runs itself (ZqKvTransStub).
//
// Both keep the class name "KvTrans": the status page, call tracing and
// the request objects know a transaction by it. Neither runs as a thread;
// each is the calling managed thread's current thread object for the time
// of one callback, and the thread serves no application and no caller
// between callbacks.
#pragma once

#include "app/caller_context.h"
#include "web/kv_trans.h"

class ZqTARVOMiddlewareVirtConn;
class XmDoc;

class ZqTARVOMiddlewareKvTrans : public KvTrans {
 public:
  // Takes one reference of connection (as conn and tcpConn).
  explicit ZqTARVOMiddlewareKvTrans(ZqTARVOMiddlewareVirtConn* connection);

  // One request from the head pushed back into the connection: the
  // pseudo-headers "$url", "$method", "$remoteip" and "$more", then the
  // ordinary road. A "ws"/"wss" URL runs its first event and keeps the
  // transaction (no Finish); anything else ends in Finish.
  [[nodiscard]] int ProcessRequest(const char* event, const char* login, int32_t auth_kind,
                                   int64_t user_id);
  // The request's end: session, body, logs, the finish hook; returns t.
  [[nodiscard]] int Finish(int t);
  // One WebSocket event: the method of its name in the web service of the
  // URL, run for the transaction's application and caller.
  [[nodiscard]] int HandleWSRequest(const char* event, bool* result);
  // Re-enters the application and caller of the request that opened a kept
  // WebSocket transaction, on whichever thread delivers its next event.
  void EnterKeptRequest();
  // Notes the application and caller of the opening request for that.
  void KeepRequest();
  // The thread serves nobody between calls.
  void LeaveRequest();

  [[nodiscard]] int WriteRespHeaders(bool force) override;
  [[nodiscard]] int WriteRespStaticFile(const BmStr& path) override;
  [[nodiscard]] int GetMiddlewareContext(BmVariant* out) override;

  ZqTARVOMiddlewareVirtConn* Connection() const { return connection_; }
  bool debug = false;

 protected:
  ~ZqTARVOMiddlewareKvTrans() override;

 private:
  [[nodiscard]] int ReadPseudoHeaders();
  [[nodiscard]] int ReadOrdinaryHeaders();
  [[nodiscard]] int PrepareBodyAndLogin(const char* login, int32_t auth_kind, int64_t user_id);
  [[nodiscard]] int AnswerRequest(int t, const char* event);
  // Logs credentials that cannot be read and answers 400; answers status.
  [[nodiscard]] int RefuseCredentials(int status);
  [[nodiscard]] int HandleWSService(XmDoc* service, const char* event, bool* result);
  [[nodiscard]] int RunWSService(XmDoc* service, const char* event, bool* result);
  void DebugLog(const BmStr& text) const;

  ZqTARVOMiddlewareVirtConn* connection_;  // one reference
  // The WebSocket's application and caller, for its later events.
  void* keptApplication_ = nullptr;
  CallerContext keptCaller_;
};

class ZqKvTransStub : public KvTrans {
 public:
  // Serving, as the transaction: its thread sees no stop until the
  // process stops.
  ZqKvTransStub() { RestoreRunFlag(); }

  // The identity of the request managed code holds, and the thread's
  // application and caller for it: the application of the URL's host
  // (the main one without a URL or a match), the login as an external
  // one.
  void Enter(const char* method_text, const char* login, int64_t user_id, const char* url_text);
  // The thread serves nobody again.
  void Leave();

 protected:
  ~ZqKvTransStub() override = default;
};
