/*
 * Keeps the process's one hook table, created on first use.
 */
#include "elements/object_model_hooks.h"

ObjectModelHooks& GetObjectModelHooks() {
  static ObjectModelHooks hooks;
  return hooks;
}
