// Connects the process host to the lower layers' hooks.
#pragma once

// Sets the base runtime's thread_count (the thread list),
// write_console_message (HostConsoleMessage), current_thread_object
// (GetCurrentBmThread), logging_stopped (IsStopRequested: no log lines
// once the process shuts down or the thread was asked to stop), the util
// hooks and the disk services of the layered file access. The program
// calls it first thing in main; tests that need the host's services call it
// too.
void InstallHostHooks();
