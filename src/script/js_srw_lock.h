// JsSRWLock: the script class SRWLock, a plain script object that several
// script threads share, with a reader/writer lock of its own.
//
// Member reads (the dot operator, HasProperty, GetProperty,
// GetOptProperty, GetProperties) take the lock shared; member changes
// (assignment, SetProperty, AddProperty, DeleteOptProperty) take it
// exclusive. Scripts may also take and release the lock themselves with
// ReadLock / ReadUnlock and WriteLock / WriteUnlock to guard other shared
// work; every take needs its release on the same thread, and nothing is
// released when a script ends. A thread that holds the lock may still read
// the members (script_rw_lock.h); it may change them only when it holds
// the lock exclusive or no other thread reads.
//
// Strict mode is always on (a missing member is an error) and cannot be
// changed: the methods of JsObject outside the table below (SetStrictMode,
// ExportToXml, ImportFromXml) answer 15. The objects stored in members are
// shared as they are; the lock guards only this object's member list. The
// class name stays "JsObject".
#pragma once

#include <cstdint>

#include "script/js_object.h"
#include "script/script_rw_lock.h"

class JsSRWLock : public JsObject {
 public:
  ScriptRwLock lock;

  static JsMethodTable methods;

  // A new lock object without members, with one reference; null when
  // memory runs out.
  static JsSRWLock* New();

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int GetOwnProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

 protected:
  ~JsSRWLock() override = default;
};

// Fills the method table (registering JsObject's first) and binds the
// function SRWLock in the Global environment (not in the Safe one).
// Start-up; calling it again
// changes nothing. 0 or 5.
[[nodiscard]] int RegisterSRWLockClass();
