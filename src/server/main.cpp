// tarvo: the application server's process entry (process_entry.h).
#include "host/process_entry.h"
#include "server/program_install.h"

int main(int argc, char** argv) {
  InstallProgram();
  return TarvoMain(argc, argv);
}
