// The request's web session: the cookie, finding or creating the session
// in the application's list, the stores, the drop and the Set-Cookie.
//
// A client id that the list does not know is taken over only when a store
// may hold that session's data; without a store it gets a new random id,
// so a chosen cookie value never becomes somebody's session later.
#include <cstring>
#include <ctime>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "host/unique_id.h"
#include "script/js_value_xml.h"
#include "util/name_value_list.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/web_session.h"
#include "web/web_session_list.h"
#include "web/web_session_store.h"
#include "web/web_settings.h"

namespace {

bool ExtMode() { return GetWebSettings().sessionExtMode != 0; }

// One foreign character refuses the whole text: "12a", "-5" and the empty text are all false.
bool AllDigits(const BmStr& text) {
  if (text.IsEmpty()) return false;
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] < '0' || text.data[i] > '9') return false;
  }
  return true;
}

// Takes id as it comes, 0 included; a caller that passes on MakeSessionId's result has to check
// for 0 itself.
KvWebSession* NewSession(uint64_t id) {
  KvWebSession* session = KvWebSession::Create();
  if (session == nullptr) return nullptr;
  session->sessionId = id;
  session->startTime = static_cast<int64_t>(time(nullptr));
  return session;
}

// Replaces the session's members with the hosted store's data.
int LoadFromHostedStore(KvWebSession* session) {
  uint64_t known_hash = 0;
  {
    // Held only to read the hash, not during the store call, so scripts on other connections need
    // not wait for the store.
    std::lock_guard<std::recursive_mutex> guard(session->lock);
    known_hash = session->dataHash;
  }
  BmStr text = GetHookSession(session->sessionId, known_hash);
  // No text means the members and dataHash stay as they are, also after a failed call.
  if (text.IsEmpty()) return 0;
  // Held from the removal to the new hash, so no other request sees the session empty or half
  // filled.
  std::lock_guard<std::recursive_mutex> guard(session->lock);
  session->RemoveAllMembers();
  BmStr name;
  BmVariant value;
  if (int status = ReadValueXmlText(text.Text(), text.length, &name, &value)) return status;
  BmObject* object = nullptr;
  int status = value.ToObject(&object);
  // The static_cast below relies on this test; any other class is refused before its members are
  // touched.
  if (status == 0 && strcmp(object->GetClassName().Text(), "JsObject") != 0) {
    status = RaiseError("JsObject object expected");
  }
  if (status == 0) status = session->AppendMembersFrom(*static_cast<JsObject*>(object));
  ReleaseValueObject(value);
  // Set only after a complete load. If the export at the end of the request gives the same bytes,
  // the hashes match and SaveToHostedStore only extends the session.
  if (status == 0) session->dataHash = SessionDataHash(text.Text(), text.length);
  return status;
}

int SaveToHostedStore(KvWebSession* session) {
  BmStr text;
  bool changed = false;
  uint64_t hash = 0;
  {
    // Requests of one client may end at the same time: the export and
    // the hash they compare with belong together.
    std::lock_guard<std::recursive_mutex> guard(session->lock);
    BmVariant self;
    self.SetObject(session);
    if (int status = WriteValueXmlText(BmStr::FromText("x"), self, true, &text)) return status;
    if (text.IsEmpty()) return 0;
    hash = SessionDataHash(text.Text(), text.length);
    // A new or renewed session has dataHash 0, which differs from the hash of practically any
    // export, so its first save sends the full text.
    changed = hash != session->dataHash;
    session->dataHash = hash;
  }
  BmVariant args[3];
  args[0].SetInteger(static_cast<int64_t>(session->sessionId));
  int status = 0;
  if (!changed) {
    // Passes just the id, the first of the three arguments; the other two are filled only for a
    // full save.
    status = CallHostedStore("ExtendSession", args, 1);
  } else {
    args[1].SetString(text);
    args[2].SetInteger(static_cast<int64_t>(hash));
    status = CallHostedStore("SaveSession", args, 3);
  }
  if (status != 0) AddStoreCallStackEntry(status, "ObtainHookSession");
  return status;
}

}  // namespace

// A missing header and a header without SessionID both give the empty text.
BmStr KvTrans::GetSessionCookie() const {
  const NameValuePair* header = reqHeaders.Find("Cookie");
  if (header == nullptr) return BmStr();
  NameValueList pairs;
  (void)pairs.ParsePairs(std::string_view(header->value.Text(), header->value.length), ';', '=',
                         false, true);  // the pairs before a malformed one still count
  const char* value = pairs.GetValue("SessionID");
  return value != nullptr ? BmStr::FromText(value) : BmStr();
}

// 0 means that the cookie names no session, which also covers a cookie of "0". For "42" the loop
// makes 4, then 4 * 10 + 2 = 42.
uint64_t KvTrans::GetSessionIdFromCookie() const {
  BmStr text = GetSessionCookie();
  if (!AllDigits(text)) return 0;
  uint64_t id = 0;
  for (uint64_t i = 0; i < text.length; ++i) id = id * 10 + (text.data[i] - '0');  // wraps
  return id;
}

// Leaves the request's session in `session` with a reference that EndRequestSession or DropSession
// gives back. The order is: a session already held, the script store, the list, then a new
// session. With cookie 42 unknown to the list, a hosted store lets the new session keep 42;
// without one it gets a random id.
int KvTrans::ObtainSession() {
  if (ExtMode()) return ObtainExtSession();
  if (session != nullptr) return 0;
  const WebSessionStore& store = GetWebSessionStore();
  if (store.HasScriptStore()) return ObtainHookSession();
  WebSessionList& list = GetCurrentApplication()->webSessions;
  const uint64_t id = GetSessionIdFromCookie();
  // With id 0 nothing matches, so ObtainListedSession goes on to create a session.
  auto by_id = [id](KvWebSession* s) { return id != 0 && s->sessionId == id; };
  // The common case needs the list lock only shared. ObtainListedSession repeats the match under
  // the exclusive lock, as the session may have been added in between.
  if (id != 0) session = FindListedSession(list, by_id);
  uint64_t evicted = 0;
  if (session == nullptr) {
    // Only a store can know an id the list has forgotten.
    const uint64_t new_id = id != 0 && store.HasHosted() ? id : MakeSessionId();
    if (new_id == 0) return 8;
    int status = ObtainListedSession(
        list, by_id, [new_id] { return NewSession(new_id); }, &session, &evicted);
    if (status != 0) return status;
  }
  if (!store.HasHosted()) return 0;
  // Done for sessions found in the list as well as for new ones, so each request starts from what
  // the store answers.
  if (int status = LoadFromHostedStore(session)) return status;
  // The evicted session's stored data goes too, unless it lies under the id of the session just
  // loaded.
  if (evicted != 0 && evicted != session->sessionId) return CallDropHookSession(evicted);
  return 0;
}

int KvTrans::ObtainExtSession() {
  if (session != nullptr) return 0;
  WebSessionList& list = GetCurrentApplication()->webSessions;
  BmStr text = GetSessionCookie();
  // SameBytes calls two empty texts equal, so a request without a cookie must be kept from
  // matching here.
  auto by_text = [&text](KvWebSession* s) { return !text.IsEmpty() && SameBytes(s->extId, text); };
  session = FindListedSession(list, by_text);
  uint64_t evicted = 0;
  if (session == nullptr) {
    BmStr ext_id = text;
    // An unknown text is taken over only where a store may hold its data.
    if (ext_id.IsEmpty() || !GetWebSessionStore().HasHosted()) {
      if (int status = MakeUniqueStrID(36, &ext_id)) return status;
    }
    int status = ObtainListedSession(
        list, by_text,
        [&ext_id] {
          // The hosted store knows sessions by number. Hashing the text gives the same number each
          // time, so a text taken over from a cookie leads to the data saved under it.
          KvWebSession* made = NewSession(SessionDataHash(ext_id.Text(), ext_id.length));
          // Needs no idLock: the session is not in the list yet, and no other thread can reach it.
          if (made != nullptr) made->extId = ext_id;
          return made;
        },
        &session, &evicted);
    if (status != 0) return status;
  }
  if (!GetWebSessionStore().HasHosted()) return 0;
  if (int status = LoadFromHostedStore(session)) return status;
  if (evicted != 0 && evicted != session->sessionId) return CallDropHookSession(evicted);
  return 0;
}

// Answers 0 whether or not a session was found, so the caller has to look at `session`. In the
// numeric mode it does nothing; FindSessionLogin searches by number itself.
int KvTrans::FindSession() {
  if (session != nullptr || !ExtMode()) return 0;
  BmStr text = GetSessionCookie();
  if (text.IsEmpty()) return 0;
  session = FindListedSession(GetCurrentApplication()->webSessions,
                              [&text](KvWebSession* s) { return SameBytes(s->extId, text); });
  return 0;
}

int KvTrans::DropSession() {
  if (session != nullptr) {
    if (GetWebSessionStore().Configured()) (void)SaveHookSession();  // the drop goes on
    // Gives back the request's reference; the list's own goes further down. Clearing the pointer
    // keeps EndRequestSession from saving and releasing the session again.
    session->Release();
    session = nullptr;
  }
  WebSessionList& list = GetCurrentApplication()->webSessions;
  const bool hosted = GetWebSessionStore().HasHosted();
  if (ExtMode()) {
    BmStr text = GetSessionCookie();
    if (text.IsEmpty()) return 0;
    KvWebSession* removed =
        RemoveListedSession(list, [&text](KvWebSession* s) { return SameBytes(s->extId, text); });
    if (removed == nullptr) return 0;
    // Read before the release, which may free the session.
    const uint64_t id = removed->sessionId;
    removed->Release();
    if (hosted) (void)CallDropHookSession(id);  // Request.DropSession always succeeds
    return 0;
  }
  const uint64_t id = GetSessionIdFromCookie();
  if (id == 0) return 0;
  KvWebSession* removed =
      RemoveListedSession(list, [id](KvWebSession* s) { return s->sessionId == id; });
  if (removed != nullptr) removed->Release();
  // Asked even when the list did not know the id, since the store may still hold data of a session
  // the list has forgotten.
  if (hosted) (void)CallDropHookSession(id);
  return 0;
}

int KvTrans::SaveHookSession() {
  if (session == nullptr) return 0;
  const WebSessionStore& store = GetWebSessionStore();
  if (store.HasHosted()) return SaveToHostedStore(session);
  if (store.HasScriptStore()) return CallScriptSessionStore(this, "SaveSessionData");
  return 0;
}

// The session made here joins no list: each request builds its own object and fills it from the
// library. ObtainSession calls this with no session held, so the assignment overwrites no
// reference.
int KvTrans::ObtainHookSession() {
  const uint64_t id = GetSessionIdFromCookie();
  session = NewSession(id != 0 ? id : MakeSessionId());
  if (session == nullptr) return 5;
  if (session->sessionId == 0) return 8;
  if (id == 0) return 0;  // a new session has nothing stored yet
  int status = CallScriptSessionStore(this, "LoadSessionData");
  if (status != 0) AddStoreCallStackEntry(status, "ObtainHookSession");
  return status;
}

// Writes the id in the form the cookie readers expect. Session 42 in the numeric mode without the
// secure setting gives "SessionID=42; path=/; HttpOnly"; with the setting, the SameSite text and
// Secure stand before HttpOnly.
void KvTrans::AppendSessionCookie() {
  if (session == nullptr) return;
  std::string value = "SessionID=";
  if (ExtMode()) {
    std::lock_guard<std::mutex> guard(session->idLock);  // a login renews it
    value.append(session->extId.Text(), session->extId.length);
  } else {
    value += std::to_string(session->sessionId);
  }
  value += "; path=/";
  const WebSettings& settings = GetWebSettings();
  if (settings.sessionCookieSecure) {
    value += "; ";
    value += settings.sameSiteAttribute.Text();
    value += "; Secure";
  }
  value += "; HttpOnly";
  AddRespHeader("Set-Cookie", value.c_str());
}

// Saves while the request still holds its reference, then lets go of what it kept. A listed
// session lives on through the list's reference. Each pointer is cleared, so a second call does
// nothing.
void KvTrans::EndRequestSession() {
  if (session != nullptr) {
    if (GetWebSessionStore().Configured()) (void)SaveHookSession();  // failures are on the error
    session->Release();
    session = nullptr;
  }
  if (auxData != nullptr) auxData->Release();
  auxData = nullptr;
  if (queryString != nullptr) queryString->Release();
  queryString = nullptr;
}
