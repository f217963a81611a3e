// The ordered steps of the server's start-up that read settings, split
// from RunWebServer so that each can be checked on its own, and the
// progress hooks of long operations.
#pragma once

#include "base/bm_str.h"

// Steps 21-34 of the start-up on GlobalSettings into GetServerSettings():
// ports and their HTTPS flags, the server context, WEB-PORT-IP,
// TCP-SRV-TIMEOUT, tracing, session limits, the session store hook, the
// code cache, "LOG" and "LOG-REQUEST", and the service switches. 0, 13 for
// a malformed strict value (PORT or the alternative port above 65535
// included), or the failing step's status.
[[nodiscard]] int ReadServerSettings();

// Publish a long operation's progress as the daemon state values "CurTask"
// and "CurMsg" of the application; the start text and "Task finished" go
// to the main log.
void OnModalTaskStart(const BmStr& text);
void OnModalTaskFinish();
[[nodiscard]] int OnModalTaskMessage(const BmStr& text);
// Fills the storage folder's progress hooks with the three above.
void InstallModalTaskHooks();
