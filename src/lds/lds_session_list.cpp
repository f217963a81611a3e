/*
 * Keeps the service's login sessions in a map by id and the URL locks in a separate table whose
 * entries point at their owning session. Requests come in through the store at the end, which
 * picks the current application's list for each call. Creating a session first sweeps some idle
 * ones, and asking about a locked URL first logs out an owner idle too long. A session leaves the
 * map together with its locks and cursors, so no lock points at a session the list has let go.
 */
#include "lds/lds_session_list.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "lds/lds_cursor_list.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_session.h"

namespace {

int64_t SystemClock() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

int64_t (*LdsSessionList::clock)() = &SystemClock;

LdsSessionList::~LdsSessionList() { Clear(); }

// Locks go first because they hold bare session pointers. The sweep position returns to 0, so the
// next sweep starts at the lowest id.
void LdsSessionList::Clear() {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  {
    std::lock_guard<std::mutex> locks_guard(locks_mutex_);
    locks_.clear();
  }
  for (auto& [id, session] : sessions_) {
    DropLdsCursors(session);
    session->Release();
  }
  sessions_.clear();
  swept_to_ = 0;
}

KvLdsSession* LdsSessionList::Find(uint64_t id) {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  // The reference is taken while the map is still locked; otherwise a concurrent Close could free
  // the session first. The caller must release it.
  it->second->AddRef();
  return it->second;
}

void LdsSessionList::Touch(KvLdsSession* session) {
  std::lock_guard<std::mutex> session_guard(session->lock);
  session->lastUsed = clock();
}

void LdsSessionList::ReleaseLocks(const KvLdsSession* session) {
  std::lock_guard<std::mutex> guard(locks_mutex_);
  std::erase_if(locks_, [session](const UrlLock& lock) { return lock.owner == session; });
}

// The list's reference is released last, since the locks, cursors and log line still need the
// session. A request holding its own reference keeps the object alive after this. Returns the
// entry after the removed one, so that loops can go on.
LdsSessionList::SessionMap::iterator LdsSessionList::Unlist(SessionMap::iterator at) {
  KvLdsSession* session = at->second;
  auto next = sessions_.erase(at);
  ReleaseLocks(session);
  DropLdsCursors(session);
  WriteLdsLogoutLine(session->login);
  session->Release();
  return next;
}

void LdsSessionList::ExpireIdle(int64_t now) {
  // Resumes after the last id looked at, even if that session is gone. With ids 5, 9 and 12 and
  // swept_to_ at 9, the limit is 3 and the order is 12, 5, 9.
  auto it = sessions_.upper_bound(swept_to_);
  const size_t limit = std::min(kLdsSessionsSweptPerCreation, sessions_.size());
  for (size_t looked = 0; looked < limit && !sessions_.empty(); ++looked) {
    if (it == sessions_.end()) it = sessions_.begin();
    swept_to_ = it->first;
    int64_t last_used = 0;
    {
      std::lock_guard<std::mutex> session_guard(it->second->lock);
      last_used = it->second->lastUsed;
    }
    // Exactly 420 idle seconds still keeps the session; 421 ends it.
    if (now - last_used > kLdsSessionIdleSeconds) {
      it = Unlist(it);
    } else {
      ++it;
    }
  }
}

KvLdsSession* LdsSessionList::Create(KvTrans* trans, uint64_t id, int* status) {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  const int64_t now = clock();
  ExpireIdle(now);
  // An id of 0 asks for a drawn one, and the loop draws again while the id is already listed. A
  // caller's own id is not replaced: if listed, it fails with 3 below.
  while (id == 0) {
    id = MakeSessionId();  // positive, never 0
    if (id == 0) {
      *status = 8;  // raised
      return nullptr;
    }
    if (sessions_.count(id) != 0) id = 0;
  }
  if (sessions_.count(id) != 0) {
    *status = 3;
    return nullptr;
  }
  auto* session = new (std::nothrow) KvLdsSession(id, trans->authLogin, trans->isLdsAdminAuth);
  if (session == nullptr) {
    *status = 5;
    return nullptr;
  }
  session->created = session->lastUsed = now;
  // The reference from construction goes to the caller, so the list needs a second one.
  session->AddRef();  // the list's reference
  sessions_.emplace(id, session);
  *status = 0;
  return session;
}

int LdsSessionList::Close(uint64_t id) {
  KvLdsSession* session = nullptr;
  {
    std::lock_guard<std::mutex> guard(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return 4;
    session = it->second;
    sessions_.erase(it);
    ReleaseLocks(session);
    DropLdsCursors(session);
  }
  // Outside the mutex, so that if this is the last reference the session is destroyed without
  // holding up the list.
  session->Release();
  return 0;
}

// Appends to out without emptying it.
void LdsSessionList::List(std::vector<LdsSessionInfo>* out) {
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  for (auto& [id, session] : sessions_) {
    std::lock_guard<std::mutex> session_guard(session->lock);
    LdsSessionInfo info;
    info.id = session->id;
    info.created = session->created;
    info.lastUsed = session->lastUsed;
    info.cursors = session->cursorCount;
    info.login = session->login;
    out->push_back(info);
  }
}

// Returns true only if it logged the owner out. The owner is copied out and locks_mutex_ released
// before Unlist, which takes that mutex again through ReleaseLocks. The caller's hold on
// sessions_mutex_ keeps the owner listed meanwhile.
bool LdsSessionList::ExpireIdleLockOwner(const KvLdsSession* asking, const BmUrl& url,
                                         int64_t now) {
  KvLdsSession* owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(locks_mutex_);
    for (const UrlLock& lock : locks_) {
      if (lock.url.Equals(url)) owner = lock.owner;
    }
  }
  if (owner == nullptr || owner == asking) return false;
  {
    std::lock_guard<std::mutex> session_guard(owner->lock);
    if (now - owner->lastUsed <= kLdsSessionIdleSeconds) return false;
  }
  auto it = sessions_.find(owner->id);
  if (it == sessions_.end() || it->second != owner) return false;
  Unlist(it);
  return true;
}

void LdsSessionList::EndInstallationSessions(const BmStr& login, const BmStr& installation_id) {
  // An empty id would otherwise match the login's sessions that have no installation id.
  if (installation_id.IsEmpty()) return;
  std::lock_guard<std::mutex> guard(sessions_mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    KvLdsSession* session = it->second;
    bool same = false;
    {
      // This guard must end before Unlist, which may free the session and the mutex inside it.
      std::lock_guard<std::mutex> session_guard(session->lock);
      same = strcmp(session->login.Text(), login.Text()) == 0 &&
             strcmp(session->installationId.Text(), installation_id.Text()) == 0;
    }
    it = same ? Unlist(it) : std::next(it);
  }
}

bool LdsSessionList::LockUrl(KvLdsSession* session, const BmUrl& url, BmStr* locker) {
  if (session == nullptr) return false;  // a lock always has an owner
  std::lock_guard<std::mutex> sessions_guard(sessions_mutex_);
  (void)ExpireIdleLockOwner(session, url, clock());
  std::lock_guard<std::mutex> guard(locks_mutex_);
  for (const UrlLock& lock : locks_) {
    if (!lock.url.Equals(url)) continue;
    *locker = lock.owner->login;
    return false;
  }
  locks_.push_back(UrlLock{url, session});
  return true;
}

// Returns 4 when nobody holds the URL and 3 when another session does. An idle owner is not logged
// out here.
int LdsSessionList::UnlockUrl(KvLdsSession* session, const BmUrl& url) {
  std::lock_guard<std::mutex> guard(locks_mutex_);
  for (auto it = locks_.begin(); it != locks_.end(); ++it) {
    if (!it->url.Equals(url)) continue;
    if (it->owner != session) return 3;
    locks_.erase(it);
    return 0;
  }
  return 4;
}

// True only when another session holds the lock, yet locker is also filled in when the asking
// session holds it itself.
bool LdsSessionList::FindLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) {
  std::lock_guard<std::mutex> sessions_guard(sessions_mutex_);
  (void)ExpireIdleLockOwner(session, url, clock());
  std::lock_guard<std::mutex> guard(locks_mutex_);
  for (const UrlLock& lock : locks_) {
    if (!lock.url.Equals(url)) continue;
    *locker = lock.owner->login;
    return lock.owner != session;
  }
  return false;
}

namespace {

LdsSessionList* ListOf(XmApplication* app) {
  static LdsSessionList* process_list = new LdsSessionList();  // never freed: outlives requests
  if (app == nullptr) return process_list;
  static std::mutex creation;
  // Keeps two simultaneous first calls from each making a list for the application.
  std::lock_guard<std::mutex> guard(creation);
  if (!app->ldsSessions) {
    auto* list = new (std::nothrow) LdsSessionList();
    if (list == nullptr) return process_list;
    app->ldsSessions = Ref<BmObject>::Adopt(list);
  }
  return static_cast<LdsSessionList*>(app->ldsSessions.get());
}

LdsSessionList* Current() { return ListOf(GetCurrentApplication()); }

class AppLdsSessionStore : public LdsSessionStore {
 public:
  KvLdsSession* Find(uint64_t id) override { return Current()->Find(id); }
  void Touch(KvLdsSession* session) override { Current()->Touch(session); }
  KvLdsSession* Create(KvTrans* trans, uint64_t id, int* status) override {
    return Current()->Create(trans, id, status);
  }
  int Close(uint64_t id) override { return Current()->Close(id); }
  void List(std::vector<LdsSessionInfo>* out) override { Current()->List(out); }
  bool LockUrl(KvLdsSession* session, const BmUrl& url, BmStr* locker) override {
    return Current()->LockUrl(session, url, locker);
  }
  int UnlockUrl(KvLdsSession* session, const BmUrl& url) override {
    return Current()->UnlockUrl(session, url);
  }
  bool FindLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) override {
    return Current()->FindLockOwner(session, url, locker);
  }
};

}  // namespace

LdsSessionStore& GetAppLdsSessionStore() {
  static AppLdsSessionStore store;
  return store;
}

// Opening a session calls this before creating the new one, so the new session cannot be among
// those ended.
void EndLdsInstallationSessions(const BmStr& login, const BmStr& installation_id) {
  Current()->EndInstallationSessions(login, installation_id);
}
