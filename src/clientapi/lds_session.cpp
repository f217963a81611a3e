/*
 * Keeps data-service sessions and the URL locks they hold, and decides which caller may use a
 * session. The free functions work on whichever store is installed, and the in-memory store here
 * serves when none is. A request normally enters through ObtainLdsSession or FindOwnLdsSession,
 * which look the session up, check its owner and only then renew it. Sessions are counted: the
 * list holds one reference and each lookup hands out another, so a session closed during a request
 * lives until that request lets go.
 */
#include "clientapi/lds_session.h"

#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/status_code.h"
#include "base/runtime_hooks.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_session.h"
#include "web/web_settings.h"

KvLdsSession::KvLdsSession(uint64_t session_id, const BmStr& session_login, bool is_admin)
    : id(session_id), login(session_login), admin(is_admin) {
  // The count starts at 1, which is the creator's reference; both times start equal, so a session
  // never used again shows its creation time as its last use.
  created = lastUsed = static_cast<int64_t>(time(nullptr));
}

void KvLdsSession::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order lets the deleting thread see what the others wrote before they let
  // go.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

namespace {

// Built from the length rather than from a terminating zero, so URLs are equal as lock keys only
// when their whole texts match byte for byte.
std::string UrlKey(const BmUrl& url) {
  const BmStr text = url.ToText();
  return std::string(text.Text(), text.length);
}

// The least form of the data service's list: sessions by id and the lock
// table, each under one mutex (never both at once, list first when needed).
class InMemoryLdsSessionStore : public LdsSessionStore {
 public:
  ~InMemoryLdsSessionStore() override { Clear(); }

  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Gives back only the list's references; a session still held by a request outlives the
    // clearing, unlisted and without locks.
    for (auto& [id, session] : sessions_) session->Release();
    sessions_.clear();
    locks_.clear();
  }

  KvLdsSession* Find(uint64_t id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    KvLdsSession* session = it->second;
    // Taken while the list is still locked; after the unlock a Close on another thread could drop
    // the last reference before the caller had its own.
    session->AddRef();
    return session;
  }

  void Touch(KvLdsSession* session) override {
    // Uses the session's own lock and not the list's, so a renewal does not hold up lookups. List
    // takes the same lock to read lastUsed.
    std::lock_guard<std::mutex> session_guard(session->lock);
    session->lastUsed = static_cast<int64_t>(time(nullptr));
  }

  KvLdsSession* Create(KvTrans* trans, uint64_t id, int* status) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Entered only for id 0. An id already in the list is set back to 0, which draws another; the
    // list stays locked from this test to the insertion, so the chosen id cannot be taken in
    // between.
    while (id == 0) {
      id = MakeSessionId();  // the web sessions' random ids: positive, never 0
      if (id == 0) {
        *status = 8;  // raised
        return nullptr;
      }
      if (sessions_.count(id) != 0) id = 0;
    }
    // Reached with a hit only for an id the caller named, since a drawn id was tested above.
    if (sessions_.count(id) != 0) {
      *status = 3;
      return nullptr;
    }
    auto* session = new (std::nothrow) KvLdsSession(id, trans->authLogin, trans->isLdsAdminAuth);
    if (session == nullptr) {
      *status = 5;
      return nullptr;
    }
    // Raises the count from 1 to 2: one for the list, and the first for the caller, who has to
    // release it.
    session->AddRef();  // the list's reference
    sessions_[id] = session;
    *status = 0;
    return session;
  }

  int Close(uint64_t id) override {
    KvLdsSession* session = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = sessions_.find(id);
      if (it == sessions_.end()) return 4;
      session = it->second;
      sessions_.erase(it);
      // Locks go under the same guard as the session, so no lock is seen whose holder is unlisted.
      // With locks a:7, b:9, c:7, closing 7 leaves only b. erase returns the following entry,
      // which keeps the walk valid.
      for (auto lock = locks_.begin(); lock != locks_.end();) {
        lock = lock->second.id == id ? locks_.erase(lock) : std::next(lock);
      }
    }
    // Done after the guard has ended, so a destruction caused by this release does not run under
    // the list lock.
    session->Release();
    return 0;
  }

  void List(std::vector<LdsSessionInfo>* out) override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [id, session] : sessions_) {
      // List lock first, then the session's; code that needs both must keep this order or two
      // threads can block each other. Entries are appended, and what out already holds stays.
      std::lock_guard<std::mutex> session_guard(session->lock);
      LdsSessionInfo info;
      info.id = id;
      info.created = session->created;
      info.lastUsed = session->lastUsed;
      info.cursors = session->cursorCount;
      info.login = session->login;
      out->push_back(info);
    }
  }

  bool LockUrl(KvLdsSession* session, const BmUrl& url, BmStr* locker) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // try_emplace leaves an existing holder as it is and returns its entry. Locks are not counted:
    // a session that locks one URL twice has one entry, and a single unlock frees it.
    auto [it, added] = locks_.try_emplace(UrlKey(url), Holder{session->id, session->login});
    if (added || it->second.id == session->id) return true;
    *locker = it->second.login;
    return false;
  }

  int UnlockUrl(KvLdsSession* session, const BmUrl& url) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = locks_.find(UrlKey(url));
    if (it == locks_.end()) return 4;
    if (it->second.id != session->id) return 3;
    locks_.erase(it);
    return 0;
  }

  bool FindLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = locks_.find(UrlKey(url));
    if (it == locks_.end()) return false;
    *locker = it->second.login;
    // The locker's login is filled in even when the answer is false because the asking session
    // holds the lock itself; it is untouched only when nobody does.
    return session == nullptr || it->second.id != session->id;
  }

 private:
  struct Holder {
    uint64_t id;
    BmStr login;
  };
  std::mutex mutex_;
  std::map<uint64_t, KvLdsSession*> sessions_;  // one reference each
  std::map<std::string, Holder> locks_;
};

InMemoryLdsSessionStore& InMemoryStore() {
  // Made on first use, with initialization the language guards against concurrent first calls.
  static InMemoryLdsSessionStore store;
  return store;
}

LdsSessionStore* installed_store = nullptr;

// Joins tab-separated fields into one line; for an administrator "anna" the login field reads
// "anna (root)", and the address is the last field.
void WriteAuthEvent(const char* event, const BmStr& login, bool admin, uint32_t address) {
  BmStr line = StrConcatText(event, login);
  if (admin) line = StrConcat(line, BmStr::FromText(" (root)"));
  line = StrConcat(line, BmStr::FromText("\t"));
  line = StrConcat(line, FormatIPv4(address));
  WriteLogLine("auth-events", line.Text(), 0);
}

}  // namespace

void WriteLdsLogoutLine(const BmStr& login) {
  const BmStr line = StrConcat(StrConcatText("logout\tLDS\t", login), BmStr::FromText("\t"));
  WriteLogLine("auth-events", line.Text(), 0);
}

LdsSessionStore& GetLdsSessionStore() {
  return installed_store != nullptr ? *installed_store : InMemoryStore();
}

void SetLdsSessionStore(LdsSessionStore* store) {
  installed_store = store;
  // Only the return to the in-memory store empties it; installing another store leaves its
  // sessions in place until then.
  if (store == nullptr) InMemoryStore().Clear();
}

KvLdsSession* FindLdsSession(uint64_t id) { return GetLdsSessionStore().Find(id); }

int CreateLdsSession(KvTrans* trans, uint64_t id, KvLdsSession** out) {
  int status = 0;
  *out = GetLdsSessionStore().Create(trans, id, &status);
  // A store that returns null without setting a status still gives a failure, 5, so callers can
  // rely on 0 meaning that *out is set.
  if (*out == nullptr) return status != 0 ? status : 5;
  WriteAuthEvent("login\tLDS\t", trans->authLogin, trans->isLdsAdminAuth, trans->remoteAddress);
  return 0;
}

int CheckLdsSessionOwner(KvTrans* trans, const KvLdsSession& session) {
  // The caller's present rights count, not the session's admin field. Logins are compared byte for
  // byte, so a difference in case is a different login.
  if (trans->isLdsAdminAuth || strcmp(session.login.Text(), trans->authLogin.Text()) == 0) {
    return 0;
  }
  return kStatusAccessDenied;  // answered with the status text, "Access is denied"
}

int FindOwnLdsSession(KvTrans* trans, uint64_t id, Ref<KvLdsSession>* out) {
  KvLdsSession* found = FindLdsSession(id);
  if (found == nullptr) return kStatusNotFound;
  // Adopt takes over the reference from the lookup, so the refusal below releases it on return.
  // *out is written only on success.
  Ref<KvLdsSession> session = Ref<KvLdsSession>::Adopt(found);
  if (int status = CheckLdsSessionOwner(trans, *found)) return status;
  GetLdsSessionStore().Touch(found);
  *out = std::move(session);
  return 0;
}

int ObtainLdsSession(KvTrans* trans, uint64_t id, Ref<KvLdsSession>* out) {
  const int found = FindOwnLdsSession(trans, id, out);
  // Only "not found" leads on to creation; a refusal is returned, so a foreign session's id is
  // never reused. Should another thread create the same id after this lookup, the in-memory
  // store's Create answers 3.
  if (found != kStatusNotFound) return found;
  KvLdsSession* created = nullptr;
  if (int status = CreateLdsSession(trans, id, &created)) return status;
  *out = Ref<KvLdsSession>::Adopt(created);
  return 0;
}

int CloseLdsSession(KvLdsSession* session) {
  if (int status = GetLdsSessionStore().Close(session->id)) return status;
  // Reads the login after the list's reference is gone, so the caller must hold a reference of its
  // own. A second close fails above and writes no line.
  WriteLdsLogoutLine(session->login);
  return 0;
}

bool LockUrlForLdsSession(KvLdsSession* session, const BmUrl& url, BmStr* locker) {
  // The setting is consulted only when locking; unlocking and owner queries go to the store either
  // way, so locks taken earlier can still be found and removed.
  if (!GetServerSettings().urlLocks) return true;
  return GetLdsSessionStore().LockUrl(session, url, locker);
}

int UnlockUrlForLdsSession(KvLdsSession* session, const BmUrl& url) {
  return GetLdsSessionStore().UnlockUrl(session, url);
}

bool FindUrlLockOwner(KvLdsSession* session, const BmUrl& url, BmStr* locker) {
  return GetLdsSessionStore().FindLockOwner(session, url, locker);
}

void ListLdsSessions(std::vector<LdsSessionInfo>* out) { GetLdsSessionStore().List(out); }
