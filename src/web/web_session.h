// KvWebSession: a script object that survives between requests of one
// client, and the class of the script's safe objects.
//
// The member list and the store's data hash are guarded by the session's
// own lock: requests of one client on several connections share the object
// (and safe objects are shared on purpose), so every member read, write and
// method call runs under it. The cached login has a lock of its own, so
// that a login check never waits for a page's script. The id and the ExtID
// change only under the application's list lock held exclusive (a login
// renews them); the id is read atomically elsewhere, the ExtID under
// idLock, a lock that holds no other. The four
// read-only members (ID, ExtID, UsageCount, StartDate) answer before the
// script's own members; assigning to one of those names stores a member
// that reads never reach.
//
// Ids: numeric ids are random, positive as 64-bit signed numbers; in the extended mode the id is
// the XXH3-64 hash of the text id.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/app_web_sessions.h"
#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "util/bm_url.h"
#include "web/web_auth_hooks.h"

class KvWebSession : public AppWebSession {
 public:
  // A new session with one reference, strict mode on and every field zero;
  // null when memory runs out.
  static KvWebSession* Create();

  std::atomic<uint64_t> sessionId = 0;
  int64_t startTime = 0;  // seconds since 1970
  // Guards the members and dataHash.
  mutable std::recursive_mutex lock;
  uint64_t dataHash = 0;
  // Guards reads of extId outside the list lock.
  mutable std::mutex idLock;
  BmStr extId;
  // Guards login.
  mutable std::recursive_mutex loginLock;
  SessionLoginCache login;

  static JsGetterTable getters;

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  BmStr RecordedLogin() const override;

 protected:
  KvWebSession() = default;
  ~KvWebSession() override;
};

// Fills KvWebSession::getters (ID, ExtID, UsageCount, StartDate) and makes
// the value-XML reader create safe objects as sessions. At start-up; a
// second call changes nothing.
void RegisterWebSessionMembers();

// A random id in 1..2^63-1 (getrandom); 0 only when the kernel refuses,
// with "Unable to read random bytes" raised.
uint64_t MakeSessionId();
// The XXH3-64 hash of bytes.
uint64_t SessionDataHash(const char* bytes, uint64_t n);

// The global script function SafeObject: a session in no list, with a new
// id and the current time.
int SafeObjectFunction(uint64_t name, VariantArray* args, JsEnvironment* env,
                       const JsSourcePos& position, BmVariant* result);
// Binds SafeObject in the Global environment; after the environments exist.
[[nodiscard]] int BindSafeObjectFunction();
