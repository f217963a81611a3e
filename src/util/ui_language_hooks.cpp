/*
 * Holds the one process-wide hook table, built on the first call and handed out by reference.
 */
#include "util/ui_language_hooks.h"

UiLanguageHooks& GetUiLanguageHooks() {
  static UiLanguageHooks hooks;
  return hooks;
}
