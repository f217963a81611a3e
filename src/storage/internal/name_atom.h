// The member-name atom of a name that storage code spells out.
#pragma once

#include <cstdint>

#include "base/name_atom_table.h"

inline uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }
