/*
 * Connects the hosted runtime to the rest of the program through hook tables, so that callers need
 * no direct link to it. InstallDotNet stores function addresses in those tables, and the runtime
 * itself starts only when the start hook is called. The functions behind the hooks look up the
 * current host or core assembly at each call, so they can be installed before either exists.
 */
#include "dotnet/dotnet_install.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "builtins/builtin_functions.h"
#include "builtins/global_hook_objects.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_global_mappings.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/dotnet_script_classes.h"
#include "dotnet/dotnet_vfs_file_system.h"
#include "dotnet/zq_tarvo_middleware_object.h"
#include "dotnet/dotnet_services.h"
#include "host/dotnet_host.h"
#include "script/js_standard_environments.h"

namespace {

void SleepMilliseconds(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

void (*g_stop_sleep)(int) = &SleepMilliseconds;

int InvokeCoreStatic(const char* name, const BmVariant* args, int count, BmVariant* result) {
  DotNetLoadedAssembly* core = GetDotNetCoreAssembly();
  // Status 3 covers both a runtime that is not running and a core assembly that did not load.
  if (core == nullptr) return 3;
  return core->InvokeStatic(name, args, count, result);
}

int CreateCoreObject(const char* class_name, BmObject** out) {
  *out = nullptr;
  DotNetLoadedAssembly* core = GetDotNetCoreAssembly();
  if (core == nullptr) return RaiseError((std::string("No such class: ") + class_name).c_str());
  DotNetCoreObject* object = nullptr;
  int status = core->CreateObject(class_name, &object);
  *out = object;
  return status;
}

// The last managed calls; calls still running in managed code are not
// waited for.
void StopDotNet() {
  // Returning here also spares a process without a runtime the one-second pause below.
  if (GetDotNetCoreHost() == nullptr) return;
  // The cancel call has to come before Terminate, or it would reach a core that was already told
  // to end.
  if (BmObject* middleware = GlobalMiddlewareObject()) {
    const char name[] = "CancelZqTARVOMiddleware";
    uint64_t atom = 0;
    // An unknown name leaves atom 0 and the call is still made. Its status is dropped, so a failed
    // cancel does not keep Terminate from running.
    if (!MemberNameTable().FindAtom(name, sizeof(name) - 1, &atom)) atom = 0;
    VariantArray args;
    BmVariant ignored;
    (void)middleware->CallMethod(atom, &args, &GlobalEnvironment(), JsSourcePos{}, &ignored);
  }
  if (GetDotNetCoreAssembly() != nullptr) {
    BmVariant ignored;
    (void)InvokeCoreStatic("Kavro.Core.StaticPrime.Terminate", nullptr, 0, &ignored);
  }
  g_stop_sleep(1000);
}

bool HostDebug() {
  DotNetCoreHost* host = GetDotNetCoreHost();
  return host != nullptr && host->Debug();
}

}  // namespace

// Null brings back the real sleep, so StopDotNet can call g_stop_sleep without a test.
void SetDotNetStopSleep(void (*sleep_ms)(int milliseconds)) {
  g_stop_sleep = sleep_ms != nullptr ? sleep_ms : &SleepMilliseconds;
}

void InstallDotNet() {
  DotNetHostHooks& hooks = GetDotNetHostHooks();
  hooks.start = &StartDotNetCoreHost;
  hooks.invoke_static = &InvokeCoreStatic;
  hooks.create_object = &CreateCoreObject;
  hooks.stop = &StopDotNet;
  hooks.start_vfs = &StartDotNetVfs;
  hooks.set_mapping_callback = &SetDotNetVfsMappingCallback;
  GetRuntimeHooks().dotnet_host_debug = &HostDebug;
  GetBuiltinRegistrarHooks().dotnet_core_host = &RegisterDotNetCoreHostClass;
  InstallDotNetMiddleware();
  InstallDotNetServices();
}
