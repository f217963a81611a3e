/*
 * Lets the host hand requests and WebSocket events to native transactions, and create script
 * environments and request stubs. A call without a transaction goes to FirstCall, which builds the
 * connection and transaction, feeds in the request head and runs the request. If an event was
 * named and the request succeeded, the transaction is returned as a handle that the host passes
 * back with later events. LaterCall resumes it and returns null once it has ended, after which the
 * handle must not be used. While ProcessRequest or an event handler runs, the transaction is the
 * thread's current BmThread; the previous one is put back afterwards.
 */
#include "dotnet/zq_tarvo_middleware_callbacks.h"

#include <cstring>
#include <new>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/zq_tarvo_middleware_kv_trans.h"
#include "dotnet/zq_tarvo_middleware_object.h"
#include "dotnet/zq_tarvo_middleware_virt_conn.h"
#include "host/bm_thread.h"
#include "platform/os_thread.h"
#include "platform/thread_random.h"
#include "platform/tick_clock.h"
#include "script/js_active_thread.h"
#include "script/js_binary.h"
#include "script/js_environment.h"
#include "script/js_object.h"

namespace {

// A request head above this size is refused: no client sends one, and the
// host would otherwise hand over whatever a peer sent.
constexpr uint64_t kMaxRequestHead = 1024 * 1024;

constexpr const char kEntryName[] = "ZqTARVOMiddlewareVirtConnProc()";

// The thread id is added to the tick count so that threads entering in the same tick do not share
// a seed.
void SeedRandom() {
  platform::SeedThreadRand(
      static_cast<uint32_t>(platform::GetTickCount64() + platform::CurrentThreadId()));
}

bool MiddlewareDebug() {
  ZqTARVOMiddlewareObject* middleware = CurrentTARVOMiddleware();
  return middleware != nullptr && middleware->debug;
}

void LogEntryFailure(int status) {
  if (!MiddlewareDebug()) return;
  std::string line = std::string(kEntryName) + " failed: " + GetFailureText(status).Text();
  WriteLogLine("tarvo", line.c_str(), 255);
}

// The end of a transaction and its connection: the thread serves nobody
// and no longer names it; what others still hold of it stays alive.
void EndTransaction(ZqTARVOMiddlewareKvTrans* trans, BmThread* previous) {
  trans->LeaveRequest();
  AdoptCurrentBmThread(previous);
  if (trans->RefCount() > 1 && MiddlewareDebug()) {
    WriteLogLine("tarvo",
                 "ZqTARVOMiddlewareVirtConnProc() warning: trans object required to delete with "
                 "positive usage count.",
                 255);
  }
  // Comes last because it may free trans: the reference count has been read and the thread already
  // names previous.
  trans->Release();
}

// The request head from the host, pushed back into the connection.
int FetchRequestHead(ZqTARVOMiddlewareVirtConn* connection, DotNetLoadedAssembly* assembly) {
  BmVariant result;
  int status = InvokeMiddlewareContext(assembly, "Kavro.TARVO.Context.GetHeadersTARVOMiddleware",
                                       nullptr, 0, &result);
  BmObject* object = result.kind == kKindObject ? result.object : nullptr;
  if (status == 0 && (object == nullptr || !object->IsBinary())) {
    status = RaiseError("The request head is not a binary");
  }
  if (status == 0) {
    // The cast rests on the IsBinary check above. A head of exactly 1048576 bytes still passes;
    // one byte more is refused.
    const BmBlock& head = static_cast<JsBinary*>(object)->block;
    status = head.size > kMaxRequestHead ? RaiseError("Request header is too long")
                                         : connection->PushBack(head.data, head.size);
  }
  // A BmVariant does not release its object, so that happens here for success and failure alike,
  // after the head has been pushed back.
  if (object != nullptr) object->Release();
  connection->more = false;
  return status;
}

void* FirstCall(void* context, const char* event, const char* login, int32_t auth_kind,
                int64_t user_id) {
  ZqTARVOMiddlewareObject* middleware = CurrentTARVOMiddleware();
  DotNetLoadedAssembly* assembly = middleware != nullptr ? middleware->ContextAssembly() : nullptr;
  DotNetCoreObject* wrapper = nullptr;
  if (context != nullptr &&
      DotNetCoreObject::WrapBorrowed(GetDotNetCoreHost(), context, &wrapper)) {
    return nullptr;
  }
  auto* connection = new (std::nothrow) ZqTARVOMiddlewareVirtConn(assembly, wrapper);
  if (connection == nullptr) {
    if (wrapper != nullptr) wrapper->Release();
    return nullptr;
  }
  auto* trans = new (std::nothrow) ZqTARVOMiddlewareKvTrans(connection);
  // Released before the null check so that a failed allocation gives the connection up too; on
  // success trans keeps it alive for the uses below.
  connection->Release();  // the transaction holds it
  if (trans == nullptr) return nullptr;
  trans->debug = middleware != nullptr && middleware->debug;
  BmThread* previous = GetCurrentBmThread();
  int status = FetchRequestHead(connection, assembly);
  if (status == 0) {
    AdoptCurrentBmThread(trans);
    status = trans->ProcessRequest(event, login, auth_kind, user_id);
  }
  if (status == 0 && event != nullptr) {
    // A WebSocket: the transaction waits for the socket's next events.
    trans->KeepRequest();
    trans->LeaveRequest();
    AdoptCurrentBmThread(previous);
    return trans;
  }
  if (status != 0) {
    LogEntryFailure(status);
    (void)connection->FlushOutput();
  }
  // Reached by a failed request and by a successful one without an event, since only a named event
  // keeps the transaction.
  EndTransaction(trans, previous);
  return nullptr;
}

void* LaterCall(ZqTARVOMiddlewareKvTrans* trans, const char* event) {
  BmThread* previous = GetCurrentBmThread();
  AdoptCurrentBmThread(trans);
  trans->EnterKeptRequest();
  // Without an event the transaction ends with neither HandleWSRequest nor Finish being run.
  if (event == nullptr) {
    EndTransaction(trans, previous);
    return nullptr;
  }
  bool result = false;
  // A failed event does not end the transaction by itself: the status is used only by Finish on
  // "close", and other events return the handle again.
  const int status = trans->HandleWSRequest(event, &result);
  if (strcmp(event, "close") == 0) {
    (void)trans->Finish(status);
    EndTransaction(trans, previous);
    return nullptr;
  }
  trans->LeaveRequest();
  AdoptCurrentBmThread(previous);
  return trans;
}

}  // namespace

extern "C" {

void* ZqTARVOMiddlewareVirtConnProc(void* context, void* transaction, const char* event,
                                    const char* login, int32_t auth_kind, int64_t user_id) {
  SeedRandom();
  if (transaction != nullptr) {
    return LaterCall(static_cast<ZqTARVOMiddlewareKvTrans*>(transaction), event);
  }
  return FirstCall(context, event, login, auth_kind, user_id);
}

JsEnvironment* MiddlewareCreateEnvironment(JsEnvironment* parent) {
  auto* env = new (std::nothrow) JsEnvironment;
  if (env == nullptr) return nullptr;
  if (env->Init(parent) != 0) {
    delete env;
    return nullptr;
  }
  return env;
}

void MiddlewareFreeEnvironment(JsEnvironment* env) {
  if (env == nullptr) return;
  env->Free();
  delete env;
}

// With a null env the stub only becomes the thread's current BmThread; otherwise env also gets the
// variable "Request" and is bound through BindActiveThread. Pass the same env to
// MiddlewareFreeRequestStub, which finds the variable by that name.
void* MiddlewareCreateRequestStub(JsEnvironment* env, const char* method, const char* login,
                                  int64_t user_id, const char* url) {
  auto* stub = new (std::nothrow) ZqKvTransStub();
  if (stub == nullptr) return nullptr;
  stub->Enter(method, login, user_id, url);
  AdoptCurrentBmThread(stub);
  if (env != nullptr) {
    BmVariant value;
    value.SetObject(stub);
    (void)env->AddVariable(MemberNameTable().InternText("Request"), std::move(value), 0);
    (void)BindActiveThread(nullptr, env);
  }
  return stub;
}

void MiddlewareFreeRequestStub(JsEnvironment* env, void* stub) {
  if (stub == nullptr) return;
  if (env != nullptr) {
    if (JsVariable* variable = env->FindVariable(MemberNameTable().InternText("Request"))) {
      if (variable->value.kind == kKindObject && variable->value.object != nullptr) {
        variable->value.object->Release();
      }
      // Left undefined so that a script still using env does not reach the released stub.
      variable->value.SetUndefined();
    }
  }
  auto* request = static_cast<ZqKvTransStub*>(stub);
  request->Leave();
  // Clears the calling thread's current BmThread before the stub's reference goes, so call this on
  // the thread that created the stub.
  AdoptCurrentBmThread(nullptr);
  request->Release();
}

}  // extern "C"
