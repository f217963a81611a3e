// The five native callbacks the managed middleware receives when its
// object is made. They run on the hosted web host's own threads, many at
// once; each request or stub is that thread's current thread object for
// the time of its call only.
#pragma once

#include <cstdint>

class JsEnvironment;

extern "C" {
// One request (transaction null) or one later event of a kept WebSocket
// transaction: the transaction to hand back with the next event, or null
// once it ended.
void* ZqTARVOMiddlewareVirtConnProc(void* context, void* transaction, const char* event,
                                    const char* login, int32_t auth_kind, int64_t user_id);
JsEnvironment* MiddlewareCreateEnvironment(JsEnvironment* parent);
void MiddlewareFreeEnvironment(JsEnvironment* env);
// A request identity for script code that managed code runs on its own
// thread: "Request" in env, the stub the thread's current object.
void* MiddlewareCreateRequestStub(JsEnvironment* env, const char* method, const char* login,
                                  int64_t user_id, const char* url);
void MiddlewareFreeRequestStub(JsEnvironment* env, void* stub);
}
