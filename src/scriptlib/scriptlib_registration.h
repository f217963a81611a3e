// Start-up of the script class library: member tables and the hooks
// through which the script engine reaches code libraries (namespace names
// of classes, new on a class reference, the reload of class source files,
// the interface-file reader).
#pragma once

// Once, after the script environments exist and before scripts run;
// calling it again changes nothing.
void RegisterScriptLibrary();
