/*
 * Supplies the script-service table with working defaults for plain objects, built on
 * BmPlainObject, until an engine replaces them.
 */
#include "base/script_hooks.h"

#include <new>

#include "base/bm_plain_object.h"

namespace {

BmObject* NewPlainObject() { return new (std::nothrow) BmPlainObject(); }

uint64_t PlainMemberCount(BmObject* object) {
  return static_cast<BmPlainObject*>(object)->members.count;
}

bool PlainMember(BmObject* object, uint64_t index, uint64_t* atom, BmVariant* value) {
  auto* plain = static_cast<BmPlainObject*>(object);
  // Out-of-range indexes leave both outputs untouched.
  if (index >= plain->members.count) return false;
  *atom = plain->members[index]->atom;
  value->Assign(plain->members[index]->value);
  return true;
}

}  // namespace

ScriptHooks& GetScriptHooks() {
  // The remaining pointers stay null through their member initialisers, so callers must test them.
  static ScriptHooks hooks{&NewPlainObject, &PlainMemberCount, &PlainMember};
  return hooks;
}
