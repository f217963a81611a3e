/*
 * Gives scripts a shared object whose member list is guarded by its own reader/writer lock. Native
 * property access goes through the overrides, which hold the lock for one JsObject call; script
 * method calls go through the method table, where a wrapper takes the same lock around JsObject's
 * own handler. Four more methods let a script take and release that lock by hand. Registration has
 * to run before scripts use the class, because it fills both the table and the handler array that
 * the wrappers index.
 */
#include "script/js_srw_lock.h"

#include <iterator>
#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

JsMethodTable JsSRWLock::methods;

JsSRWLock* JsSRWLock::New() {
  auto* object = new (std::nothrow) JsSRWLock();
  // Set before the pointer leaves this function, so no other thread can meet the object without
  // strict mode.
  if (object != nullptr) object->strictMode = true;
  return object;
}

int JsSRWLock::GetProperty(uint64_t atom, BmVariant* out) {
  ScriptRwLockHold hold(&lock, false);
  return JsObject::GetProperty(atom, out);
}

int JsSRWLock::GetOwnProperty(uint64_t atom, BmVariant* out) {
  ScriptRwLockHold hold(&lock, false);
  return JsObject::GetOwnProperty(atom, out);
}

int JsSRWLock::SetProperty(uint64_t atom, const BmVariant& value) {
  ScriptRwLockHold hold(&lock, true);
  return JsObject::SetProperty(atom, value);
}

int JsSRWLock::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                          const JsSourcePos& position, BmVariant* result) {
  // No hold is taken here: ReadLock and WriteLock come through this same path and their effect
  // must outlast the call. The wrapped handlers lock for themselves.
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

namespace {

JsSRWLock* SrwLockOf(BmObject* object) { return static_cast<JsSRWLock*>(object); }

int ReadLock(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  SrwLockOf(self)->lock.LockShared();
  return 0;
}

int ReadUnlock(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  SrwLockOf(self)->lock.UnlockShared();
  return 0;
}

int WriteLock(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  SrwLockOf(self)->lock.Lock();
  return 0;
}

int WriteUnlock(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  SrwLockOf(self)->lock.Unlock();
  return 0;
}

// The JsObject methods that run under the lock, and whether they change the
// member list.
struct LockedMethod {
  const char* name;
  bool exclusive;
};

constexpr LockedMethod kLockedMethods[] = {
    {"HasProperty", false},      {"GetProperty", false},   {"GetOptProperty", false},
    {"DeleteOptProperty", true}, {"GetProperties", false}, {"SetProperty", true},
    {"AddProperty", true},
};

// JsObject's handlers of kLockedMethods, found at registration.
JsMethodFn gObjectHandlers[std::size(kLockedMethods)];

// One instance per row of kLockedMethods, since the handler signature has no room for a row
// number. Locked<3>, for example, serves DeleteOptProperty: it takes the lock exclusive and calls
// gObjectHandlers[3].
template <size_t I>
int Locked(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
           BmVariant* result) {
  // Argument checks happen inside the handler, with the lock held.
  ScriptRwLockHold hold(&SrwLockOf(self)->lock, kLockedMethods[I].exclusive);
  return gObjectHandlers[I](self, args, env, position, result);
}

template <size_t... I>
void AddLockedMethods(std::index_sequence<I...>) {
  // For each row the comma expression stores JsObject's handler first and only then adds the
  // wrapper that calls it.
  NameAtomTable& names = MemberNameTable();
  ((gObjectHandlers[I] = JsObject::methods.Lookup(names.InternText(kLockedMethods[I].name)),
    JsSRWLock::methods.Add(kLockedMethods[I].name, &Locked<I>)),
   ...);
}

int NewSRWLock(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsSRWLock* object = JsSRWLock::New();
  if (object == nullptr) return kStatusOutOfMemory;
  result->SetObject(object);
  return 0;
}

}  // namespace

int RegisterSRWLockClass() {
  // Must come first: AddLockedMethods looks its handlers up in JsObject's table.
  RegisterJsObjectClass();
  JsSRWLock::methods.Add("ReadLock", &ReadLock);
  JsSRWLock::methods.Add("ReadUnlock", &ReadUnlock);
  JsSRWLock::methods.Add("WriteLock", &WriteLock);
  JsSRWLock::methods.Add("WriteUnlock", &WriteUnlock);
  AddLockedMethods(std::make_index_sequence<std::size(kLockedMethods)>());
  return BindGlobalFunction("SRWLock", CodeAccessClass::kUnrestricted, &NewSRWLock);
}
