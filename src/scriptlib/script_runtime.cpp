/*
 * Brings up the script runtime in a fixed order: engine switches, then the environments, then the
 * registrars that add classes and functions to them. The first step that returns a nonzero status
 * ends the start-up, and the steps before it are not undone.
 */
#include "scriptlib/script_runtime.h"

#include "base/stream_methods.h"
#include "script/js_code_page.h"
#include "script/js_dll_wrapper.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_recursion_guard.h"
#include "script/script_console.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_image.h"
#include "scriptlib/script_library.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/global_settings.h"

int InitScriptRuntime() {
  SetRecursionCheck(IsGlobalSettingOn("RECURSION-CHECK"));
  SetAllowGlobalNamesOverride(IsGlobalSettingOn("ALLOW-GLOBAL-NAMES-OVERRIDE"));
  SetRefreshSharedDocs(IsGlobalSettingOn("REFRESH-SHARED-DOCS"));
  SetCodePageBracketsStyle(IsGlobalSettingOn("CODE-PAGE-BRACKETS-STYLE"));

  // The engine's own classes come with the environments.
  if (int status = InitScriptEnvironments()) return status;
  RegisterStreamMembers();
  RegisterBmBlockMembers();
  if (int status = RegisterDllWrapperClass()) return status;
  // Returns no status, so a constructor it fails to bind does not stop the start-up.
  RegisterScriptLibrary();
  if (int status = RegisterScriptLibraryClasses()) return status;
  if (int status = RegisterImageClass()) return status;
  return RegisterConsoleFunctions();
}
