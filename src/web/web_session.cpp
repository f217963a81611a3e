/*
 * Gives a web session its script side: member reads, writes and calls, creation and fresh ids.
 * GetProperty tries the shared getter table first and falls back to the script's own members under
 * the session's lock; writes and method calls go straight to that lock. The table is read without
 * a lock, so RegisterWebSessionMembers has to fill it before several threads use sessions. The
 * same registration installs the hooks that create and lock safe objects.
 */
#include "web/web_session.h"

#include <ctime>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/local_time.h"
#include "base/thread_error.h"
#include "platform/random_bytes.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"
#include "script/js_value_xml.h"

namespace {

int GetId(BmObject* object, BmVariant* out) {
  out->SetInteger(static_cast<int64_t>(static_cast<KvWebSession*>(object)->sessionId));
  return 0;
}

int GetExtId(BmObject* object, BmVariant* out) {
  auto* session = static_cast<KvWebSession*>(object);
  std::lock_guard<std::mutex> guard(session->idLock);  // a login renews it
  out->SetString(session->extId);
  return 0;
}

int GetUsageCount(BmObject* object, BmVariant* out) {
  out->SetInteger(object->RefCount());
  return 0;
}

int GetStartDate(BmObject* object, BmVariant* out) {
  DateTime date;
  if (DateFromRawSeconds(static_cast<KvWebSession*>(object)->startTime, &date) != 0) return 3;
  out->SetDate(date);
  return 0;
}

JsObject* MakeSafeObject() { return KvWebSession::Create(); }

// The value writer walks a safe object's members under the session's lock;
// a safe object made before the hooks were set has no lock of its own.
void LockSafeObject(JsObject* object) {
  // Both hooks make the same type test, so an object passed over here is passed over on unlock
  // too. The lock is recursive: a thread already inside CallMethod can write its own session out.
  if (auto* session = dynamic_cast<KvWebSession*>(object)) session->lock.lock();
}
void UnlockSafeObject(JsObject* object) {
  if (auto* session = dynamic_cast<KvWebSession*>(object)) session->lock.unlock();
}

}  // namespace

JsGetterTable KvWebSession::getters;

KvWebSession* KvWebSession::Create() { return new (std::nothrow) KvWebSession(); }

KvWebSession::~KvWebSession() = default;

int KvWebSession::GetProperty(uint64_t atom, BmVariant* out) {
  // Getters run before the lock is taken, so reading ID does not wait for a script that holds the
  // session.
  if (JsGetterFn getter = getters.Lookup(atom)) return getter(this, out);
  std::lock_guard<std::recursive_mutex> guard(lock);
  return JsObject::GetProperty(atom, out);
}

int KvWebSession::SetProperty(uint64_t atom, const BmVariant& value) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return JsObject::SetProperty(atom, value);
}

int KvWebSession::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return JsObject::CallMethod(atom, args, env, position, result);
}

bool KvWebSession::HasMember(uint64_t atom, bool* is_method) {
  // Speaks for the table's names only: for a script's own member the answer is false and
  // *is_method stays untouched.
  if (getters.Lookup(atom) == nullptr) return false;
  *is_method = false;
  return true;
}

BmStr KvWebSession::RecordedLogin() const {
  std::lock_guard<std::recursive_mutex> guard(loginLock);
  return login.login;
}

void RegisterWebSessionMembers() {
  // The static makes Add run once per process; the hooks below are set on every call, with the
  // same functions.
  static const bool once = [] {
    KvWebSession::getters.Add("ID", &GetId);
    KvWebSession::getters.Add("ExtID", &GetExtId);
    KvWebSession::getters.Add("UsageCount", &GetUsageCount);
    KvWebSession::getters.Add("StartDate", &GetStartDate);
    return true;
  }();
  (void)once;
  SafeObjectHooks hooks;
  hooks.create = &MakeSafeObject;
  hooks.lock = &LockSafeObject;
  hooks.unlock = &UnlockSafeObject;
  SetSafeObjectHooks(hooks);
}

uint64_t MakeSessionId() {
  uint64_t id = 0;
  // 0 stands for no session, so a draw that masks to 0, such as 0x8000000000000000, is repeated.
  while (id == 0) {
    if (platform::GetRandomBytes(&id, sizeof id) != 0) {
      (void)RaiseError("Unable to read random bytes");
      return 0;
    }
    // Scripts read the id as a signed integer: keep it positive, as the
    // cookie writes it.
    id &= 0x7FFFFFFFFFFFFFFFull;
  }
  return id;
}

// Equal bytes give equal numbers: a text id leads to the same numeric id each time, and an
// unchanged export is recognised by its hash.
uint64_t SessionDataHash(const char* bytes, uint64_t n) { return XXH3_64bits(bytes, n); }

int SafeObjectFunction(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&,
                       BmVariant* result) {
  KvWebSession* session = KvWebSession::Create();
  if (session == nullptr) return 5;
  session->safe = true;
  session->sessionId = MakeSessionId();
  if (session->sessionId == 0) {
    session->Release();
    return 8;
  }
  session->startTime = static_cast<int64_t>(time(nullptr));
  result->SetObject(session);
  return 0;
}

int BindSafeObjectFunction() {
  return BindGlobalFunction("SafeObject", CodeAccessClass::kApplication, &SafeObjectFunction);
}
