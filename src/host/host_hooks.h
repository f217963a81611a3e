// Connects the process host to the lower layers' hooks.
#pragma once

// Sets the base runtime's thread_count (the thread list),
// write_console_message (HostConsoleMessage) and current_thread_object
// (GetCurrentBmThread). The program calls it first
// thing in main; tests that need the host's services call it too.
void InstallHostHooks();
