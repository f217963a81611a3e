/*
 * Wraps the managed middleware object so that the server can call it by member name and it can
 * call back into native code. InstallDotNetMiddleware sets the hooks through which the object is
 * made and static files are asked about. The constructor passes the native callbacks to the
 * managed side, and later code finds the object through CurrentTARVOMiddleware. The first object
 * made also registers a step that drains the host before a stop.
 */
#include "dotnet/zq_tarvo_middleware_object.h"

#include <cstring>
#include <mutex>
#include <new>

#include "base/name_atom_table.h"
#include "builtins/global_hook_objects.h"
#include "clientapi/access_gate.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/zq_tarvo_middleware_callbacks.h"
#include "dotnet/zq_tarvo_middleware_kv_trans.h"
#include "host/daemon_host.h"
#include "host/dotnet_host.h"
#include "script/js_standard_environments.h"
#include "util/global_settings.h"
#include "web/server_services.h"

namespace {

// The constructor interns each of these names but keeps only the atom of
// "SetGlobalTARVOMiddlewareDelegate", which it calls itself.
constexpr const char* kMiddlewareMembers[] = {
    "RunZqTARVOMiddleware",      "CancelZqTARVOMiddleware", "SetGlobalTARVOMiddlewareDelegate",
    "PReadZqTARVOMiddleware",    "PWriteZqTARVOMiddleware", "WriteRespHeaderZqTARVOMiddleware",
    "GetHeadersTARVOMiddleware", "FlushZqTARVOMiddleware"};

uint64_t InternMember(const char* name) {
  uint64_t atom = 0;
  (void)MemberNameTable().InternName(name, strlen(name), &atom);  // 0 when memory runs out
  return atom;
}

// Who may send a WebSocket event: anyone, as a SOAP METHOD call; the
// service's OnCheckAuth adds the login.
void WalkWebSocketRows(AccessRowVisitor visit, void* context) {
  visit({"WebSocket events", "service event", AccessClass::kAnyone}, context);
}

// The first word of a stop: the host takes no new request and lets the
// running ones end while the server's threads still serve them.
void DrainMiddlewareBeforeStop() {
  // A stop may come when no middleware is set, and then there is nothing to drain. The status of
  // the call is ignored, so a failed drain does not keep the stop from going on.
  ZqTARVOMiddlewareObject* middleware = CurrentTARVOMiddleware();
  if (middleware == nullptr) return;
  const uint64_t atom = InternMember("DrainZqTARVOMiddleware");
  VariantArray args;
  BmVariant ignored;
  (void)middleware->CallMethod(atom, &args, &GlobalEnvironment(), JsSourcePos{}, &ignored);
  if (ignored.kind == kKindObject && ignored.object != nullptr) ignored.object->Release();
}

}  // namespace

void InstallDotNetMiddleware() {
  GetMiddlewareHooks().make_middleware = &MakeTARVOMiddlewareObject;
  GetServerServiceHooks().static_files_by_middleware = &StaticFilesByTARVOMiddleware;
  (void)RegisterAccessTable(&WalkWebSocketRows);  // the list has room for every table
}

// Holds one reference to managed until the destructor. assembly_ is set here only if the object is
// a DotNetCoreObject; another kind of object is still wrapped and called.
ZqTARVOMiddlewareObject::ZqTARVOMiddlewareObject(BmObject* managed) : managed_(managed) {
  managed_->AddRef();
  if (auto* object = dynamic_cast<DotNetCoreObject*>(managed_)) assembly_ = object->Assembly();
  for (const char* name : kMiddlewareMembers) {
    const uint64_t atom = InternMember(name);
    if (strcmp(name, "SetGlobalTARVOMiddlewareDelegate") == 0) delegateAtom_ = atom;
  }
  writeStaticContent = IsGlobalSettingOn("DOTNETCORE-TARVO-WRITE-STATIC-CONTENT");
  debug = IsGlobalSettingOn("DOTNETCORE-TARVO-DEBUG");
  // The managed side keeps the addresses; what it answers is not looked at.
  const void* callbacks[] = {reinterpret_cast<const void*>(&ZqTARVOMiddlewareVirtConnProc),
                             reinterpret_cast<const void*>(&MiddlewareCreateEnvironment),
                             reinterpret_cast<const void*>(&MiddlewareFreeEnvironment),
                             reinterpret_cast<const void*>(&MiddlewareCreateRequestStub),
                             reinterpret_cast<const void*>(&MiddlewareFreeRequestStub)};
  // The addresses travel as 64-bit integers and are told apart only by position, so the order of
  // the callbacks array has to match what the managed method expects. They are handed over last,
  // when the fields above are set, because managed code can use them from then on.
  BmVariant values[5];
  BmVariant* pointers[5];
  for (int i = 0; i < 5; ++i) {
    values[i].SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(callbacks[i])));
    pointers[i] = &values[i];
  }
  VariantArray args;  // borrows the pointers and gives them back before it goes
  args.data = pointers;
  args.count = 5;
  BmVariant ignored;
  (void)managed_->CallMethod(delegateAtom_, &args, &GlobalEnvironment(), JsSourcePos{}, &ignored);
  args.data = nullptr;
  args.count = 0;
  if (ignored.kind == kKindObject && ignored.object != nullptr) ignored.object->Release();
}

ZqTARVOMiddlewareObject::~ZqTARVOMiddlewareObject() { managed_->Release(); }

int ZqTARVOMiddlewareObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                        const JsSourcePos& position, BmVariant* result) {
  return managed_->CallMethod(atom, args, env, position, result);
}

// Answers null both when there is no global middleware and when it is of another class, so callers
// need only one test.
ZqTARVOMiddlewareObject* CurrentTARVOMiddleware() {
  return dynamic_cast<ZqTARVOMiddlewareObject*>(GlobalMiddlewareObject());
}

// Answers null for a null object, before a drain step is registered, and also when memory runs
// out.
BmObject* MakeTARVOMiddlewareObject(BmObject* dotnet_object) {
  if (dotnet_object == nullptr) return nullptr;
  // Without the flag each further middleware object would add another step, and a stop would drain
  // the host several times.
  static std::once_flag drain_registered;
  std::call_once(drain_registered, [] {
    (void)AddBeforeStopStep(&DrainMiddlewareBeforeStop);  // no memory: the stop's bounds end it
  });
  return new (std::nothrow) ZqTARVOMiddlewareObject(dotnet_object);
}

// The cast limits this to requests the hosted web host carries: a transaction of another KvTrans
// class gets false even when the setting is on.
bool StaticFilesByTARVOMiddleware(KvTrans* trans) {
  ZqTARVOMiddlewareObject* middleware = CurrentTARVOMiddleware();
  return middleware != nullptr && middleware->writeStaticContent &&
         dynamic_cast<ZqTARVOMiddlewareKvTrans*>(trans) != nullptr;
}

// With an assembly the static member is invoked in that one; a null assembly is allowed and leaves
// the call to DotNetCoreAssembly::Invoke, which is given only the name and the arguments.
int InvokeMiddlewareContext(DotNetLoadedAssembly* assembly, const char* name, const BmVariant* args,
                            int count, BmVariant* result) {
  if (assembly != nullptr) {
    return assembly->InvokeStatic(name, args, count, result, nullptr, nullptr, false, true, 0);
  }
  return DotNetCoreAssembly::Invoke(name, args, count, result);
}
