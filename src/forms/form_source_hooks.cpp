/*
 * Keeps the process's one hook table and answers the URL source checks through it, with a scheme
 * test as the fallback.
 */
#include "forms/form_source_hooks.h"

#include "base/raise_error.h"

FormSourceHooks& GetFormSourceHooks() {
  static FormSourceHooks hooks;
  return hooks;
}

int CheckDesignDb(const BmUrl& url) {
  if (GetFormSourceHooks().check_design_db != nullptr) {
    return GetFormSourceHooks().check_design_db(url);
  }
  return url.scheme.IsEmpty() ? RaiseError("Invalid url scheme") : 0;
}

int CheckElemSource(const BmUrl& url) {
  constexpr const char* kMessage = "Element is not allowed from this source";
  // Tested first, so an empty scheme fails without the hook being asked.
  if (url.scheme.IsEmpty()) return RaiseError(kMessage);
  if (int status = CheckDesignDb(url)) return RaiseErrorWithInner(kMessage, status);
  return 0;
}
