// The caller: who the code running on this thread serves, fixed once
// where the work begins and read by every access predicate
// (app/caller_access.h) instead of being worked out again from the
// request or the global application.
//
// Set points: the web server sets it when a request is read, after the
// request's application (a tenant's or the global one) and its restricted
// zone are chosen (SetRequestCaller); the request's login and
// administrator flag are added when the access gate has authenticated the
// caller (NoteCallerLogin). A thread that runs work for a caller holds a
// copy for its run (ScopedCaller): an asynchronous method task, and every
// thread a script starts (a script thread, a background task, a remote
// task's follower), which takes its starter's caller (InstallCallerHooks).
// An application's own background work (a replication pass, the cluster
// task's cycle, a database migration) runs as ApplicationCaller of its
// application, set at the start of each run and dropped after it.
// Without a caller (start-up, a console, a test) the predicates answer
// for the thread's current application, as a local caller.
#pragma once

#include <cstdint>
#include <optional>

class XmApplication;
struct RestrictedZone;

struct CallerContext {
  int64_t userId = 0;                    // the login's user document id; 0: none
  bool authenticated = false;            // the login was checked (or login is off)
  bool administrator = false;            // the server administrator's login
  const RestrictedZone* zone = nullptr;  // borrowed from the application; never removed
  XmApplication* application = nullptr;  // the request's application; never destroyed
  bool tenant = false;                   // application is a tenant's, not the global one
  // The caller's code is kept from the system: a tenant, or an application
  // with "RESTRICTED-SYS-ACCESS". A Safe environment and a restricted
  // field expression add to this per call (the script environment's flag).
  bool restrictedCode = false;
};

// The calling thread's caller, or null when none was set.
const CallerContext* CurrentCaller();

// A request's caller as the web server reads it: app (null: the thread's
// current application) and the zone chosen for the request; no login yet.
void SetRequestCaller(XmApplication* app, const RestrictedZone* zone);
// The caller passed authentication: user_id (0 when the login has no user
// document) and whether it is the server administrator. Nothing without a
// caller.
void NoteCallerLogin(int64_t user_id, bool administrator);
// Forgets the thread's caller (the end of a request or task).
void ClearCaller();

// The caller's application; the thread's current one without a caller.
XmApplication* CallerApplication();

// The caller of app's own background work: no login, no zone, the
// application's tenant flag and "RESTRICTED-SYS-ACCESS" (restrictedCode).
CallerContext ApplicationCaller(XmApplication* app);

// Lets the threads scripts start carry their starter's caller
// (scriptlib/js_thread.h). Start-up, before scripts run.
void InstallCallerHooks();

// Makes caller the thread's caller for a scope and restores the previous
// one after it (tasks that run for the request that started them).
class ScopedCaller {
 public:
  explicit ScopedCaller(const CallerContext& caller);
  ~ScopedCaller();
  ScopedCaller(const ScopedCaller&) = delete;
  ScopedCaller& operator=(const ScopedCaller&) = delete;

 private:
  CallerContext previous_;
  bool had_previous_;
};

// A caller of zone alone for a scope where the thread has none (a
// transaction served without reading a request, as a test drives a
// handler); nothing where one is set.
class FallbackCaller {
 public:
  explicit FallbackCaller(const RestrictedZone* zone);

 private:
  std::optional<ScopedCaller> own_;
};
