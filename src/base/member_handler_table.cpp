/*
 * Keeps the native members of a script class in sorted fixed arrays and dispatches property reads,
 * property writes and method calls through a binary search on the name atom, with insertion and
 * lookup relying on the same ordering.
 */
#include "base/member_handler_table.h"

#include <algorithm>
#include <cstring>

#include "base/name_atom_table.h"

namespace {

bool AtomBelow(const MemberHandlerEntry& entry, uint64_t atom) { return entry.atom < atom; }

}  // namespace

void MemberHandlerTable::Insert(MemberHandlerTable* table, const char* name,
                                NativeMemberHandler handler) {
  // Registration runs at start-up; a name that could not be made is left
  // out (lookups by it miss) rather than filed under another name.
  const uint64_t atom = MemberNameTable().InternText(name);
  if (atom != NameAtomTable::kNoAtom) table->InsertAtom(atom, handler);
}

void MemberHandlerTable::InsertAtom(uint64_t atom, NativeMemberHandler handler) {
  MemberHandlerEntry* end = entries + count;
  MemberHandlerEntry* at = std::lower_bound(entries, end, atom, AtomBelow);
  // Tested before the capacity check, so a full table can still replace the handler of an atom it
  // holds.
  if (at != end && at->atom == atom) {
    at->handler = handler;
    return;
  }
  if (count == kCapacity) return;
  // Opens a gap at the sorted place: with atoms 3, 7, 9 and a new 5, the entries 7 and 9 move up
  // one. The ranges overlap, hence memmove.
  memmove(at + 1, at, (end - at) * sizeof(MemberHandlerEntry));
  *at = {atom, handler};
  ++count;
}

NativeMemberHandler MemberHandlerTable::Find(uint64_t atom) const {
  const MemberHandlerEntry* end = entries + count;
  const MemberHandlerEntry* at = std::lower_bound(entries, end, atom, AtomBelow);
  // The search yields the first atom not below the wanted one, which may be a larger atom or the
  // end, so both are ruled out.
  return at != end && at->atom == atom ? at->handler : nullptr;
}

int GetByTable(const MemberHandlerTable& getters, BmObject* object, uint64_t atom, BmVariant* out) {
  NativeMemberHandler handler = getters.Find(atom);
  return handler != nullptr ? handler(object, nullptr, nullptr, out) : 15;
}

int SetByTable(const MemberHandlerTable& setters, BmObject* object, uint64_t atom,
               const BmVariant& value) {
  NativeMemberHandler handler = setters.Find(atom);
  if (handler == nullptr) return 15;
  VariantArray args;
  int status = AppendVariantCopy(&args, value);
  // Whatever the setter puts here is dropped; only its status goes back.
  BmVariant result;
  // Skipped when the argument could not be appended; the array is freed either way.
  if (status == 0) status = handler(object, &args, nullptr, &result);
  FreeVariantArray(&args);
  return status;
}

int CallByTable(const MemberHandlerTable& methods, BmObject* object, uint64_t atom,
                VariantArray* args, JsEnvironment* env, BmVariant* result) {
  NativeMemberHandler handler = methods.Find(atom);
  return handler != nullptr ? handler(object, args, env, result) : 15;
}

bool HasInTables(const MemberHandlerTable& getters, const MemberHandlerTable& setters,
                 const MemberHandlerTable& methods, uint64_t atom, bool* is_method) {
  // Methods win: an atom that is both method and getter reports as a method. The flag is written
  // even when nothing is found.
  const bool method = methods.Find(atom) != nullptr;
  if (is_method != nullptr) *is_method = method;
  return method || getters.Find(atom) != nullptr || setters.Find(atom) != nullptr;
}
