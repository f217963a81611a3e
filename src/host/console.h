// The process console and the host's own messages.
//
// The console is the process's standard output; its character set (the
// "OEM" code page of console text) is UTF-8 on this platform, whatever
// "CONSOLE-CHARSET" says: a terminal's encoding cannot be set from the
// process. Messages are converted from the process code page to UTF-8.
//
// Every function may be called from any thread. A message and its line break
// go out in one write, so messages of different threads never mix.
#pragma once

#include "base/runtime_hooks.h"

#include "base/bm_str.h"

// 0 when the process has a console (its standard output is open); done once.
// 3 when there is none: messages then go nowhere.
[[nodiscard]] int AllocDaemonConsole();

// Prints one message on the console, followed by CR LF unless it already
// ends with a line feed.
void PrintConsoleOem(const char* text);

// The process's console sink: the hosted .NET core's console method while it
// is loaded, else PrintConsoleOem.
void HostConsoleMessage(const char* text);

// WriteHostMessage (runtime_hooks.h) routes the host's own messages.

// Console output of a child process (UTF-8) in the process code page.
BmStr OemToText(const BmStr& bytes);
