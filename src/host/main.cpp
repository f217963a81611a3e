// tarvo: the application server's process entry.
//
// For now it reads its command line, settles the allocator and the emergency
// reserve, locates its settings file and reports what it found; the server
// itself starts here as its layers land.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/bm_alloc.h"
#include "base/runtime_hooks.h"
#include "host/command_line.h"
#include "host/host_hooks.h"
#include "platform/program_path.h"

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

}  // namespace

int main(int argc, char** argv) {
  InstallHostHooks();
  HostOutputMode.store(2);
  CommandLineArgs args;
  args.Parse(argc, argv);
  AllocateEmergencyReserve();

  const CommandLineArg* ini = args.Find("-ini");
  std::string settings_path = ini != nullptr ? std::string(ini->value.Text())
                                             : platform::GetProgramDirectory() + "/Tarvo.ini";
  if (access(settings_path.c_str(), R_OK) != 0) {
    fprintf(stderr, "Cannot read the settings file %s\n", settings_path.c_str());
    return 1;
  }
  const AllocatorSettings& memory = GetAllocatorSettings();
  printf("tarvo: %s mode, settings %s, allocator %s\n", RunModeName(args.GetRunMode()),
         settings_path.c_str(), memory.mode == kAllocatorMimalloc ? "mimalloc" : "standard");
  return 0;
}
