#include "base/ui_text.h"

#include "base/runtime_hooks.h"

BmStr GetUiText(const char* identifier, const char* default_text) {
  if (auto fn = GetRuntimeHooks().get_ui_text) return fn(identifier, default_text);
  return BmStr::FromText(default_text);
}
