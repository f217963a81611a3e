/*
 * Fills the base runtime's table of function pointers with the host's functions, so lower layers
 * reach threads, console messages and system error texts through the table; the util and disk
 * service hooks follow through their own install functions.
 */
#include "host/host_hooks.h"

#include "base/runtime_hooks.h"
#include "host/bm_thread.h"
#include "host/console.h"
#include "host/disk_service_hooks.h"
#include "host/system_error_text.h"
#include "util/util_hooks.h"

void InstallHostHooks() {
  RuntimeHooks& hooks = GetRuntimeHooks();
  hooks.thread_count = &GetThreadListCount;
  hooks.write_console_message = &HostConsoleMessage;
  hooks.current_thread_object = [] { return static_cast<BmObject*>(GetCurrentBmThread()); };
  hooks.logging_stopped = &IsLoggingStopped;
  hooks.system_error_text = [](int64_t code, void* module) {
    return GetSystemErrorText(code, module);
  };
  InstallUtilHooks();  // date texts and source positions for values and errors
  InstallDiskServiceHooks();
}
