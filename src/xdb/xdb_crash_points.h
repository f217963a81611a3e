// Named points on the durable write paths of a catalog ("block.written",
// "journal.flushed", "log.entry", "log.commit", "flush.done",
// "restore.written", "replay.applied", "commit.journal-removed",
// "agent.flushed", "agent.journal-emptied"), where the crash tests stop a
// child process exactly: the child installs a hook that kills itself at
// the chosen hit of a point. Unset in the server, where a point costs one
// load of the hook.
#pragma once

using XdbCrashHook = void (*)(const char* point);

// Set before any catalog is opened (tests only); null removes it.
void SetXdbCrashHook(XdbCrashHook hook);
void XdbCrashPoint(const char* point);
