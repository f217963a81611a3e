/*
 * Routes script access on Response to its handlers. Property reads, assignments and calls each
 * search a static table by atom, and the handler found works on the object passed as this. The
 * tables are shared by all Response objects and filled once; Create sees to that before it makes
 * an object, so no object from it meets empty tables.
 */
#include "request/response_object.h"

#include <mutex>
#include <new>

#include "base/status_code.h"

MemberHandlerTable KhResponseObject::getters;
MemberHandlerTable KhResponseObject::setters;
MemberHandlerTable KhResponseObject::methods;

// The member rows live with their handlers (response_members.cpp).
void FillResponseMemberTables(MemberHandlerTable* getters, MemberHandlerTable* setters,
                              MemberHandlerTable* methods);

void KhResponseObject::RegisterMembers() {
  static std::once_flag once;
  std::call_once(once, [] { FillResponseMemberTables(&getters, &setters, &methods); });
}

BmObject* KhResponseObject::Create(KvTrans* trans) {
  RegisterMembers();
  return new (std::nothrow) KhResponseObject(trans);
}

BmStr KhResponseObject::GetClassName() const { return BmStr::FromText("KhResponseObject"); }

int KhResponseObject::GetProperty(uint64_t atom, BmVariant* out) {
  return GetByTable(getters, this, atom, out);
}

int KhResponseObject::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetByTable(setters, this, atom, value);
}

int KhResponseObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                 const JsSourcePos& position, BmVariant* result) {
  // Must be stored before the dispatch, because HandleStaticFile reads it during the call.
  callerPosition = position;
  int status = CallByTable(methods, this, atom, args, env, result);
  if (status != kStatusNoMember) return status;
  return BmObject::CallMethod(atom, args, env, position, result);
}

bool KhResponseObject::HasMember(uint64_t atom, bool* is_method) {
  return HasInTables(getters, setters, methods, atom, is_method);
}
