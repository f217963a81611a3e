// tarvo: the application server's process entry (process_entry.h).
#include "host/process_entry.h"
#include "script/script_console.h"

int main(int argc, char** argv) {
  InstallScriptConsoleHooks();
  return TarvoMain(argc, argv);
}
