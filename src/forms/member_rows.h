// Member rows: the constexpr tables of script members that the forms and
// elements folders declare, one row per member, inserted into a class's
// MemberHandlerTable at start-up.
#pragma once

#include <cstddef>

#include "base/member_handler_table.h"

struct MemberRow {
  const char* name;
  NativeMemberHandler handler;
};

template <size_t N>
void InsertMemberRows(MemberHandlerTable* table, const MemberRow (&rows)[N]) {
  for (const MemberRow& row : rows) MemberHandlerTable::Insert(table, row.name, row.handler);
}
