// Helpers shared by the member functions of the Notes script classes: the
// argument checks and reads, the caller's right to use Notes, and the
// document a member is called on.
#pragma once

#include <cstdint>

#include "app/caller_access.h"
#include "base/bm_str.h"
#include "notes/notes_objects.h"
#include "script/js_environment.h"

// The Notes classes' row: the library is native code chosen by path and
// opens files by path, so they are system access. Every Notes object is
// opened from a session, and every member of every Notes class asks this
// one row: a caller kept from the system (restricted expressions, Safe
// scripts, tenants' scripts, "RESTRICTED-SYS-ACCESS") reaches no Notes
// member, 21 before anything is loaded.
inline constexpr ScriptClassAccess kNotesClassAccess{"NotesSession", CodeAccessClass::kSystem};

// env is null for property reads.
[[nodiscard]] inline int NotesCallerRefused(const JsEnvironment* env) {
  return CheckCallerMayRunCode(kNotesClassAccess.access, env);
}

inline bool Missing(JsArgList* args, uint64_t count) {
  return args == nullptr || args->count < count;
}
inline BmStr Arg(JsArgList* args, uint64_t index) { return (*args)[index]->ToStr(); }
inline LnNotesDocument* Doc(BmObject* object) { return static_cast<LnNotesDocument*>(object); }
