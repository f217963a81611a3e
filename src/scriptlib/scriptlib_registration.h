// Start-up of the script class library: member tables and the hooks
// through which the script engine reaches code libraries (namespace names
// of classes, new on a class reference, the reload of class source files,
// the interface-file reader), the script threads and background tasks with
// the ActiveThread factory.
#pragma once

// After the script environments exist and before scripts run. The member
// tables and hooks are set once; a later call binds again the constructor
// functions (Thread, CriticalSection, BackgroundTask, TaskProgress) that
// environments made afresh lack.
void RegisterScriptLibrary();
