/*
 * Moves references between the list and its callers: sessions are unlisted under the exclusive
 * lock, and the list's references are released after it.
 */
#include "app/app_web_sessions.h"

#include <cstring>
#include <mutex>

int WebSessionList::Add(AppWebSession* session) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  if (int status = sessions_.Append(session)) return status;
  // Taken after the append, so a failure leaves nothing to undo, and still under the lock, so no
  // drop can release it first.
  session->AddRef();
  return 0;
}

uint64_t WebSessionList::DropByLogin(const BmStr& login) {
  TArray<AppWebSession*> dropped;
  {
    std::unique_lock<std::shared_mutex> guard(lock_);
    // Walking backwards keeps Erase from shifting entries still to be visited; a count of 0 makes
    // no pass.
    for (uint64_t i = sessions_.count; i-- > 0;) {
      const BmStr recorded = sessions_[i]->RecordedLogin();
      if (recorded.length != login.length ||
          std::memcmp(recorded.Text(), login.Text(), login.length) != 0) {
        continue;
      }
      if (dropped.Append(sessions_[i]) != 0) break;  // the rest stay listed
      sessions_.Erase(i);
    }
  }
  // Released outside the lock: a session's end may run code of its own.
  for (AppWebSession* session : dropped) session->Release();
  return dropped.count;
}

void WebSessionList::Clear() {
  TArray<AppWebSession*> all = [this] {
    std::unique_lock<std::shared_mutex> guard(lock_);
    return TArray<AppWebSession*>(std::move(sessions_));
  }();
  for (AppWebSession* session : all) session->Release();
}

uint64_t WebSessionList::Count() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return sessions_.count;
}
