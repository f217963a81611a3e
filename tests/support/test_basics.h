// The current error's message and member-name atoms, for every folder's
// fixtures.
#pragma once

#include <cstdint>
#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"

// The message of the calling thread's current error.
inline std::string LastError() { return GetLastRaisedMessageForTest(); }

inline uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }
