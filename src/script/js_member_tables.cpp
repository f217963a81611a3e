/*
 * Shared lookup and dispatch for script classes with member tables, together with the per-thread
 * mark of a restricted property read. A class passes its table, itself and an atom; the handler's
 * status comes back unchanged, or 15 when there is none.
 */
#include "script/js_member_tables.h"

#include <cstdio>

#include "base/thread_error.h"

namespace {

thread_local bool tRestrictedRead = false;

}  // namespace

bool IsRestrictedPropertyRead() { return tRestrictedRead; }

// Saves the earlier mark so that reads can nest: an unrestricted read inside a restricted one sets
// false, and its end brings true back. Guards must therefore end in reverse order, on the thread
// that made them.
RestrictedPropertyRead::RestrictedPropertyRead(bool restricted) : saved_(tRestrictedRead) {
  tRestrictedRead = restricted;
}

RestrictedPropertyRead::~RestrictedPropertyRead() { tRestrictedRead = saved_; }

int GetPropertyFromTable(const JsGetterTable& getters, BmObject* object, uint64_t atom,
                         BmVariant* result) {
  JsGetterFn handler = getters.Lookup(atom);
  return handler != nullptr ? handler(object, result) : 15;
}

int SetPropertyFromTable(const JsSetterTable& setters, BmObject* object, uint64_t atom,
                         const BmVariant& value) {
  JsSetterFn handler = setters.Lookup(atom);
  return handler != nullptr ? handler(object, &value) : 15;
}

int CallMethodFromTable(const JsMethodTable& methods, BmObject* object, uint64_t atom,
                        JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                        BmVariant* result) {
  JsMethodFn handler = methods.Lookup(atom);
  return handler != nullptr ? handler(object, args, env, position, result) : 15;
}

bool HasMemberInTables(const JsGetterTable& getters, const JsMethodTable& methods, uint64_t atom,
                       bool* is_method) {
  // Getters are asked first, so a name in both tables counts as a property. When neither has it,
  // *is_method is left untouched.
  if (getters.Find(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  if (methods.Find(atom) != nullptr) {
    *is_method = true;
    return true;
  }
  return false;
}

int RaiseInvalidArgument(uint64_t number) {
  // The longest message takes 39 bytes: 18 of text, 20 digits and the terminator.
  char message[48];
  snprintf(message, sizeof message, "Invalid argument #%llu",
           static_cast<unsigned long long>(number));
  return RaiseErrorWithInner(message, 8);
}
