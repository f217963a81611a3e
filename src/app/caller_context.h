// The caller: who the code running on this thread serves, fixed once
// where the work begins and read by every access predicate
// (app/caller_access.h) instead of being worked out again from the
// request or the global application.
//
// Set points: the web server sets it when a request is read, after the
// request's application (a tenant's or the global one) and its restricted
// zone are chosen (SetRequestCaller); the request's login and
// administrator flag are added when the access gate has authenticated the
// caller (NoteCallerLogin). A thread that runs work for a caller (an
// asynchronous method task) holds a copy for its run (ScopedCaller).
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
