// The script-engine services the base runtime calls.
//
// Errors carry a plain script object as their parameter object, the call
// trace passes a script array, and the typed helpers call methods in an
// empty script environment. These types belong to the script engine, which
// sets the table once at start-up before other threads run. Until then the
// plain object is the base's own BmPlainObject, and the array and
// environment services are absent (null): the call trace then passes no
// argument array and methods are called without an environment.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"

class BmObject;
class JsEnvironment;

struct ScriptHooks {
  // A new empty plain object (count 1) whose members keep insertion order;
  // its SetProperty adds or replaces a member. Null when memory runs out.
  BmObject* (*new_plain_object)();
  // The members of a plain object made by new_plain_object, in order.
  uint64_t (*plain_object_member_count)(BmObject* object);
  // Member index: its atom and a borrowed copy of its value.
  bool (*plain_object_member)(BmObject* object, uint64_t index, uint64_t* atom, BmVariant* value);

  // A new script array (count 1) taking over elements, each object element
  // holding one reference. Null leaves the elements with the caller.
  BmObject* (*new_array)(VariantArray* elements) = nullptr;
  // A new empty environment, and its release (its values' references too).
  JsEnvironment* (*new_environment)() = nullptr;
  void (*free_environment)(JsEnvironment* env) = nullptr;
  // A borrowed copy of the variable atom in the environment's scopes; false
  // when there is none.
  bool (*find_variable)(JsEnvironment* env, uint64_t atom, BmVariant* value) = nullptr;
  // True when the calling script context is restricted (its calls of
  // native members answer 21). Null, or a null context, is not restricted.
  bool (*is_restricted_context)(JsEnvironment* context) = nullptr;
};

// The process-wide table, filled with the base's defaults.
ScriptHooks& GetScriptHooks();
