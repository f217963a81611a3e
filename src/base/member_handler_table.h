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

// The dispatch of a class's three tables; each answers 15 for an atom its
// table lacks, so the caller can try another lookup. A setter receives the
// value as its one argument.
[[nodiscard]] int GetByTable(const MemberHandlerTable& getters, BmObject* object, uint64_t atom,
                             BmVariant* out);
[[nodiscard]] int SetByTable(const MemberHandlerTable& setters, BmObject* object, uint64_t atom,
                             const BmVariant& value);
[[nodiscard]] int CallByTable(const MemberHandlerTable& methods, BmObject* object, uint64_t atom,
                              VariantArray* args, JsEnvironment* env, BmVariant* result);
bool HasInTables(const MemberHandlerTable& getters, const MemberHandlerTable& setters,
                 const MemberHandlerTable& methods, uint64_t atom, bool* is_method);
