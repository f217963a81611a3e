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
  if (at != end && at->atom == atom) {
    at->handler = handler;
    return;
  }
  if (count == kCapacity) return;
  memmove(at + 1, at, (end - at) * sizeof(MemberHandlerEntry));
  *at = {atom, handler};
  ++count;
}

NativeMemberHandler MemberHandlerTable::Find(uint64_t atom) const {
  const MemberHandlerEntry* end = entries + count;
  const MemberHandlerEntry* at = std::lower_bound(entries, end, atom, AtomBelow);
  return at != end && at->atom == atom ? at->handler : nullptr;
}
