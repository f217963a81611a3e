// The web sessions of an application as the application sees them: each
// one answers the login recorded with it. The web server's session type
// implements AppWebSession and lists its sessions here; the application
// drops them by login and empties the list at stop.
//
// The list holds one reference per session under its reader-writer lock
// (sessionsLock): changes take it exclusively. A request thread still
// holding a dropped session keeps its own reference. The web server's
// lookups, eviction and drops run inside Shared/Exclusive, which hand the
// array to a function while the lock is held; such a function takes no
// other lock but a session's own and never releases the last reference
// of a session while it runs (it hands removed sessions back instead).
#pragma once

#include <mutex>
#include <shared_mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"
#include "script/js_object.h"

// A web session is a plain script object that outlives the request.
class AppWebSession : public JsObject {
 public:
  // The authenticated user name stored with the session.
  virtual BmStr RecordedLogin() const = 0;
};

class WebSessionList {
 public:
  WebSessionList() = default;
  WebSessionList(const WebSessionList&) = delete;
  WebSessionList& operator=(const WebSessionList&) = delete;
  ~WebSessionList() { Clear(); }

  // Lists session with a reference of the list's own. 0 or 5.
  [[nodiscard]] int Add(AppWebSession* session);
  // Removes every session whose login has exactly these bytes; how many.
  uint64_t DropByLogin(const BmStr& login);
  // Removes every session.
  void Clear();
  uint64_t Count();

  template <typename Fn>
  auto Shared(Fn&& fn) {
    std::shared_lock<std::shared_mutex> guard(lock_);
    return fn(static_cast<const TArray<AppWebSession*>&>(sessions_));
  }
  template <typename Fn>
  auto Exclusive(Fn&& fn) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    return fn(sessions_);
  }

 private:
  std::shared_mutex lock_;
  TArray<AppWebSession*> sessions_;
};
