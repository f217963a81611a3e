// Member rows: the constexpr tables of script members that the forms and
// elements folders declare, one row per member, inserted into a class's
// MemberHandlerTable at start-up.
//
// A loaded form is shared by every document and thread of the application,
// so a member that changes a loaded definition, or runs code the
// definition holds, is refused to restricted (Safe) callers: its row says
// so in the `refused` column, and the class's dispatch answers 21 before the
// handler runs. The rows' atoms are kept in a RestrictedMembers set beside
// the table, filled with it and read without a lock afterwards.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/member_handler_table.h"
#include "base/name_atom_table.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"

// The `refused` column of a row.
constexpr bool kRefusedForRestricted = true;

struct MemberRow {
  const char* name;
  NativeMemberHandler handler;
  bool refused = false;  // a restricted caller gets 21
};

// The atoms of a table's rows refused to restricted callers.
struct RestrictedMembers {
  static constexpr uint32_t kCapacity = 64;
  uint64_t atoms[kCapacity];
  uint32_t count = 0;

  bool Contains(uint64_t atom) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (atoms[i] == atom) return true;
    }
    return false;
  }
  // The capacity is far above any class's count of changing members; a
  // table outgrowing it is a programmer error.
  void Add(uint64_t atom) {
    assert(count < kCapacity);
    if (count < kCapacity && !Contains(atom)) atoms[count++] = atom;
  }
};

// Whether the member is called for a restricted script: the caller's
// environment when there is one (methods), else the evaluator's mark of the
// property access in progress (getters and setters, assignments included).
inline bool RestrictedCaller(const JsEnvironment* caller) {
  return caller != nullptr ? caller->restricted != 0 : IsRestrictedPropertyRead();
}

// Whether the member of atom is in refused and the caller is restricted.
inline bool RefusedForCaller(const RestrictedMembers& refused, uint64_t atom,
                             const JsEnvironment* caller) {
  return refused.count != 0 && RestrictedCaller(caller) && refused.Contains(atom);
}

template <size_t N>
void InsertMemberRows(MemberHandlerTable* table, const MemberRow (&rows)[N],
                      RestrictedMembers* refused = nullptr) {
  for (const MemberRow& row : rows) {
    MemberHandlerTable::Insert(table, row.name, row.handler);
    if (row.refused && refused != nullptr) refused->Add(MemberNameTable().InternText(row.name));
  }
}
