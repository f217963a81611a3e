// tarvo: the application server's process entry.
//
// For now it reads its command line, runs the server configuration (logs,
// settings files, process-wide switches), checks the application's identity
// and reports what it found; the server itself starts here as its layers
// land.
#include <cstdio>

#include "base/bm_alloc.h"
#include "base/bm_str.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/command_line.h"
#include "host/server_config.h"
#include "util/global_settings.h"
#include "host/host_hooks.h"

namespace {

const char* RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kService:
      return "service";
    case RunMode::kWindowless:
      return "windowless";
    case RunMode::kConsole:
      break;
  }
  return "console";
}

// The failure's text goes to the default log, which echoes to the console.
void ReportStartupFailure(int status) {
  BmStr text = GetFailureText(status);
  HostOutputMode.store(2);
  WriteLogLine("", text.Text(), 255);
}

}  // namespace

int main(int argc, char** argv) {
  InstallHostHooks();
  HostOutputMode.store(2);
  CommandLineArgs args;
  args.Parse(argc, argv);

  int status = InitServerConfig(args);
  if (status == 2) return 0;  // nothing more to do
  if (status == 0 && GetServerIdentity().app_id.IsEmpty()) status = RaiseError("Empty app id");
  if (status != 0) {
    ReportStartupFailure(status);
    return 1;
  }
  const AllocatorSettings& memory = GetAllocatorSettings();
  printf("tarvo: %s mode, app %s, settings %s, code page %d, allocator %s\n",
         RunModeName(args.GetRunMode()), GetServerIdentity().app_id.Text(),
         GlobalSettings.GetValue("TARVO-INI-PATH"), static_cast<int>(ProcessCodePage),
         memory.mode == kAllocatorMimalloc ? "mimalloc" : "standard");
  return 0;
}
