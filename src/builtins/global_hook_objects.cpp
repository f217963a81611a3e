/*
 * Wraps the first suitable object a script offers, using the factory in MiddlewareHooks, and
 * publishes it through an atomic pointer that readers load directly. The factory must be set
 * before that call, which otherwise registers nothing and still answers 0.
 */
#include "builtins/global_hook_objects.h"

#include <atomic>
#include <cstring>

#include "base/bm_object.h"

namespace {

// Kept for the process once set.
std::atomic<BmObject*> g_middleware{nullptr};

}  // namespace

// The local static is built on first use, so a hook can be set whatever the order of static
// initialization.
MiddlewareHooks& GetMiddlewareHooks() {
  static MiddlewareHooks hooks;
  return hooks;
}

BmObject* GlobalMiddlewareObject() { return g_middleware.load(); }

TARVO_BUILTIN(SetGlobalTARVOMiddlewareObjectFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  const BmVariant& value = *(*args)[0];
  auto* make = GetMiddlewareHooks().make_middleware;
  // Anything but a first hosted .NET object changes nothing.
  if (g_middleware.load() != nullptr || make == nullptr || value.kind != kKindObject ||
      value.object == nullptr || strcmp(value.object->GetClassName().Text(), "DotNetObject") != 0) {
    return 0;
  }
  BmObject* middleware = make(value.object);
  BmObject* none = nullptr;
  if (middleware != nullptr && !g_middleware.compare_exchange_strong(none, middleware)) {
    middleware->Release();  // another thread registered one first
  }
  return 0;
}

TARVO_BUILTIN(SetGlobalValidationObjectFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  return args->count == 0 ? 16 : 0;
}
