/*
 * Lets a script reach this object by name and turns a call of Write or print into one Put; other
 * names answer 15, a call without arguments 16.
 */
#include "script/script_write_sink.h"

#include "base/name_atom_table.h"

int ScriptWriteSink::GetOwnProperty(uint64_t atom, BmVariant* out) {
  if (atom != MemberNameTable().InternText("Response")) return 15;
  // The caller gets a reference of its own through out.
  AddRef();
  out->SetObject(this);
  return 0;
}

int ScriptWriteSink::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*,
                                const JsSourcePos&, BmVariant* result) {
  const bool is_print = atom == MemberNameTable().InternText("print");
  if (!is_print && atom != MemberNameTable().InternText("Write")) return 15;
  if (args->count < 1) return 16;
  Put((*args)[0]->ToStr(), is_print);
  result->SetUndefined();
  return 0;
}
