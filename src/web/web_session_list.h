// The current application's web sessions (its WebSessionList, which in the
// server holds only KvWebSession objects): lookups under the list lock
// held shared, creation with eviction and drops under it held exclusive.
// A session handed out carries one reference for the caller; sessions the
// list lets go are released after the lock is dropped.
#pragma once

#include <cstdint>
#include <cstring>

#include "app/app_web_sessions.h"
#include "web/web_session.h"

class JsArray;

inline bool SameBytes(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

// The first session that matches, with a reference; null when none does.
template <typename Match>
KvWebSession* FindListedSession(WebSessionList& list, Match&& match) {
  return list.Shared([&match](const TArray<AppWebSession*>& sessions) -> KvWebSession* {
    for (AppWebSession* entry : sessions) {
      auto* session = static_cast<KvWebSession*>(entry);
      if (match(session)) {
        session->AddRef();
        return session;
      }
    }
    return nullptr;
  });
}

// Under the exclusive lock: the first session that matches, else a new one from make, appended
// after the oldest was evicted at "MAX-SESSIONS". *out gets a reference; *evicted the evicted id or
// 0. 5 when memory runs out.
template <typename Match, typename Make>
[[nodiscard]] int ObtainListedSession(WebSessionList& list, const Match& match, Make&& make,
                                      KvWebSession** out, uint64_t* evicted_id);

// Removes the first session that matches; the list's reference passes to
// the caller. Null when none does.
template <typename Match>
KvWebSession* RemoveListedSession(WebSessionList& list, Match&& match) {
  return list.Exclusive([&match](TArray<AppWebSession*>& sessions) -> KvWebSession* {
    for (uint64_t i = 0; i < sessions.count; ++i) {
      auto* session = static_cast<KvWebSession*>(sessions[i]);
      if (match(session)) {
        sessions.Erase(i);
        return session;
      }
    }
    return nullptr;
  });
}

// The limit of the list: "MAX-SESSIONS", 0 for none.
uint64_t MaxWebSessions();

// The session of the current application whose ExtID has exactly the
// bytes of text, with a reference; null for the empty text.
KvWebSession* FindWebSessionById(const BmStr& text);
// The session whose ID is id, with a reference, or null.
KvWebSession* FindWebSessionByNumber(uint64_t id);
// Request.AllSessions: one strict JsObject per session in list order, with
// copies of the script's members; object members read as undefined.
[[nodiscard]] int SnapshotWebSessions(JsArray** out);
// The status page's count and drop (WebAppHooks).
uint64_t CountWebSessions();
void DropAllWebSessions();

// The script store's call of method with the session, in an environment
// over the hook library. "LoadSessionData" failures are answered;
// "SaveSessionData" failures are also written to the console log.
[[nodiscard]] int CallScriptSessionStore(class KvTrans* trans, const char* method);

template <typename Match, typename Make>
int ObtainListedSession(WebSessionList& list, const Match& match, Make&& make, KvWebSession** out,
                        uint64_t* evicted_id) {
  const uint64_t limit = MaxWebSessions();
  KvWebSession* evicted = nullptr;
  int status = list.Exclusive([&](TArray<AppWebSession*>& sessions) -> int {
    // Another request of the client may have made it meanwhile.
    for (AppWebSession* entry : sessions) {
      auto* session = static_cast<KvWebSession*>(entry);
      if (match(session)) {
        session->AddRef();
        *out = session;
        return 0;
      }
    }
    if (limit != 0 && sessions.count >= limit) {
      evicted = static_cast<KvWebSession*>(sessions[0]);
      sessions.Erase(0);
    }
    KvWebSession* made = make();
    if (made == nullptr || sessions.Append(made) != 0) {
      if (made != nullptr) made->Release();
      return 5;
    }
    made->AddRef();  // the transaction's; the list keeps the creation's
    *out = made;
    return 0;
  });
  *evicted_id = evicted != nullptr ? evicted->sessionId.load() : 0;
  if (evicted != nullptr) evicted->Release();
  return status;
}
