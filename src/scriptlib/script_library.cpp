/*
 * Registers the dictionary class, then the enumerator members, stopping if the first fails.
 */
#include "scriptlib/script_library.h"

#include "scriptlib/js_dictionary.h"
#include "scriptlib/js_enumerator.h"

int RegisterScriptLibraryClasses() {
  if (int status = RegisterDictionaryClass()) return status;
  RegisterEnumeratorMembers();
  return 0;
}
