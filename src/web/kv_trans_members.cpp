// The transaction's script face: its member tables, and the least
// Request members while no table is filled.
#include "web/kv_trans_members.h"

#include "base/name_atom_table.h"
#include "script/js_object.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"

// Routes a script's property reads, writes, calls and member checks on the transaction. Each looks
// the atom up in one shared set of tables, built on first use, and falls back to BmThread when
// nothing matches. Reads try three fixed names in between.
KvTransMembers& GetKvTransMembers() {
  static KvTransMembers members;
  return members;
}

int KvTrans::GetProperty(uint64_t atom, BmVariant* out) {
  if (JsGetterFn getter = GetKvTransMembers().getters.Lookup(atom)) return getter(this, out);
  // Interned once, on the first read that misses the getter table; later reads only compare
  // numbers.
  static const uint64_t query_string = MemberNameTable().InternText("QueryString");
  static const uint64_t form_atom = MemberNameTable().InternText("Form");
  static const uint64_t query_atom = MemberNameTable().InternText("Query");
  JsObject* object = atom == query_string ? queryString
                     : atom == form_atom  ? form
                     : atom == query_atom ? query
                                          : nullptr;
  // A fixed name whose object is null lands here too, like an unknown name.
  if (object == nullptr) return BmThread::GetProperty(atom, out);
  object->AddRef();  // the reader's own reference
  out->SetObject(object);
  return 0;
}

int KvTrans::SetProperty(uint64_t atom, const BmVariant& value) {
  // A name with only a getter goes on to the base.
  if (JsSetterFn setter = GetKvTransMembers().setters.Lookup(atom)) return setter(this, &value);
  return BmThread::SetProperty(atom, value);
}

int KvTrans::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                        const JsSourcePos& position, BmVariant* result) {
  if (JsMethodFn method = GetKvTransMembers().methods.Lookup(atom)) {
    return method(this, args, env, position, result);
  }
  return BmThread::CallMethod(atom, args, env, position, result);
}

bool KvTrans::HasMember(uint64_t atom, bool* is_method) {
  const KvTransMembers& members = GetKvTransMembers();
  // Properties win over a method of the same name, and a setter alone is enough.
  if (members.getters.Lookup(atom) != nullptr || members.setters.Lookup(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  if (members.methods.Lookup(atom) != nullptr) {
    *is_method = true;
    return true;
  }
  return BmThread::HasMember(atom, is_method);
}
