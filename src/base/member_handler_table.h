// MemberHandlerTable: the members of one script class of one kind
// (property getters, property setters or methods), as (name atom, handler)
// pairs sorted by atom.
//
// Tables are static and filled once at start-up, before any script runs;
// afterwards they are read without a lock.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

class BmObject;
class JsEnvironment;

// The native body of a member: the object, the call's arguments (null for a
// property read), the calling script context (null outside scripts; its
// restricted flag is the script engine's to read) and the result to set.
// Returns a status; 15 lets the caller try another table.
using NativeMemberHandler = int (*)(BmObject* object, VariantArray* args, JsEnvironment* context,
                                    BmVariant* result);

struct MemberHandlerEntry {
  uint64_t atom;
  NativeMemberHandler handler;
};

struct MemberHandlerTable {
  static constexpr uint32_t kCapacity = 256;

  MemberHandlerEntry entries[kCapacity];
  uint32_t count = 0;

  // Interns name in the member-name table and inserts the pair at its
  // sorted place; a name already present gets the new handler. A full table
  // takes nothing.
  static void Insert(MemberHandlerTable* table, const char* name, NativeMemberHandler handler);
  void InsertAtom(uint64_t atom, NativeMemberHandler handler);

  // The handler of atom, or null.
  NativeMemberHandler Find(uint64_t atom) const;
};
