// The web sessions of an application as the application sees them: each
// one answers the login recorded with it. The web server's session type
// implements AppWebSession and lists its sessions here; the application
// drops them by login and empties the list at stop.
//
// The list holds one reference per session under its reader-writer lock
// (sessionsLock): changes take it exclusively. A request thread still
// holding a dropped session keeps its own reference.
#pragma once

#include <shared_mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/t_array.h"

class AppWebSession : public BmObject {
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

 private:
  std::shared_mutex lock_;
  TArray<AppWebSession*> sessions_;
};
