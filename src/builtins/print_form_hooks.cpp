/*
 * Keeps the process's one print-form table, made on first use.
 */
#include "builtins/print_form_hooks.h"

PrintFormHooks& GetPrintFormHooks() {
  static PrintFormHooks hooks;
  return hooks;
}
