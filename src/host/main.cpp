// tarvo: the application server's process entry (process_entry.h).
#include "host/process_entry.h"

int main(int argc, char** argv) { return TarvoMain(argc, argv); }
