// Helpers shared by the member functions of the Notes script classes: the
// argument checks and reads, and the document a member is called on.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "notes/notes_objects.h"
#include "script/js_environment.h"

inline bool Missing(JsArgList* args, uint64_t count) {
  return args == nullptr || args->count < count;
}
inline BmStr Arg(JsArgList* args, uint64_t index) { return (*args)[index]->ToStr(); }
inline LnNotesDocument* Doc(BmObject* object) { return static_cast<LnNotesDocument*>(object); }
