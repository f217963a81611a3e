// Helpers shared by the member functions of the Notes script classes: the
// argument checks and reads, the caller's right to use Notes, and the
// document a member is called on.
#pragma once

#include <cstdint>

#include "app/xm_doc_def_object.h"
#include "base/bm_str.h"
#include "notes/notes_objects.h"
#include "script/js_environment.h"

// The library is native code chosen by path and opens files by path, so a
// caller kept from the system (AppCallerRestricted: restricted expressions,
// Safe scripts, tenants' scripts, "RESTRICTED-SYS-ACCESS") reaches no Notes
// member: 21 before anything is loaded. env is null for property reads.
[[nodiscard]] inline int NotesCallerRefused(const JsEnvironment* env) {
  return AppCallerRestricted(env) ? 21 : 0;
}

inline bool Missing(JsArgList* args, uint64_t count) {
  return args == nullptr || args->count < count;
}
inline BmStr Arg(JsArgList* args, uint64_t index) { return (*args)[index]->ToStr(); }
inline LnNotesDocument* Doc(BmObject* object) { return static_cast<LnNotesDocument*>(object); }
