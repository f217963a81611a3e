// The global application, the calling thread's application and the
// process-wide switches that go with them.
//
// GetCurrentApplication takes no lock: it reads MultiTenantMode, the global
// pointer and a thread-local slot. Only the tenant code (and tests) write
// the slot, through SetCurrentApplication or the per-thread stack.
#pragma once

#include <atomic>

#include "base/bm_str.h"

class XmApplication;

// Switched on by multi-tenant start-up ("MULTI-TENANT"); off at start.
extern std::atomic<bool> MultiTenantMode;
// The server routine runs (set before it reads the configuration).
extern std::atomic<bool> LdsServerMode;
// LDS client mode, read as LdsClientMode() (documents/document_hooks.h):
// this process uses a remote data server for its shared databases. Written
// only by the UseLds property (and tests).
void SetLdsClientMode(bool on);
// Set by Load with the object model off: UrlQuery lower-cases its names.
extern std::atomic<bool> QueryNamesToLowerCase;
// "DEFAULT-DATABASE" is "zq_data": screen-form items ignore errors.
extern std::atomic<bool> StandardDataDbMode;

// The application made at process start; never destroyed. MainApplication
// is the same object, for code that configures process-wide matters.
XmApplication* GlobalApplication();
inline XmApplication* MainApplication() { return GlobalApplication(); }

// The tenant application of the calling thread, or the global one (also
// when multi-tenant mode is off). No reference is added.
XmApplication* GetCurrentApplication();

// The calling thread's slot (null: the global application).
XmApplication* GetCurrentApplicationSlot();
void SetCurrentApplication(XmApplication* app);
// Nested tenant switches of one thread: Push makes app current and keeps
// the previous one; Pop restores it (nothing when the stack is empty).
// Both do nothing while multi-tenant mode is off.
void PushCurrentApplication(XmApplication* app);
void PopCurrentApplication();

// Points the lower folders' application hooks at the current application:
// the form list, the document list, the databases (and their set-up), the
// thread's application, the application and tenant ids, the console's
// catalog rebuild and the save switches. Called once at start-up before
// other threads run; tests call it too.
void InstallAppHooks();

// The global application's FlushAll (the tenant layer flushes its tenants
// first at the server's stop).
void FlushAllApplications();

// The first non-empty "data_dir" of any application's configuration
// document (its "Logs" folder holds the logs unless a "logs_dir" was
// given); empty until one is read.
BmStr ProcessDataDir();
void ResetProcessDirsForTest();
// The keep time of remote-data query cursors ("LDS-CURSOR-KEEP-TIMEOUT",
// 600); 0 (no cursors kept) once the SQL Server storage layer is chosen.
extern int LdsCursorKeepTimeout;
