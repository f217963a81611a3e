/*
 * Turns a script options argument into name and value pairs. ReadOptionList empties the list, then
 * either walks a plain script object's members through the script hooks or hands the value's text
 * to ParsePairs.
 */
#include "util/option_list.h"

#include <cstring>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/script_hooks.h"
#include "util/name_value_list.h"

namespace {

bool IsPlainScriptObject(const BmVariant& value) {
  if (!value.IsObject() || value.object == nullptr) return false;
  BmStr name = value.object->GetClassName();
  return strcmp(name.Text(), "JsObject") == 0;
}

int ReadMembers(BmObject* object, NameValueList* list) {
  const ScriptHooks& hooks = GetScriptHooks();
  const uint64_t count = hooks.plain_object_member_count(object);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t atom = 0;
    BmVariant member;  // borrowed: no reference to release
    // A member for which the hook returns false is skipped, so the list may end up with fewer
    // pairs than count.
    if (!hooks.plain_object_member(object, i, &atom, &member)) continue;
    BmStr name = MemberNameTable().GetName(atom);
    BmStr text = member.ToStr();
    if (list->AppendPair({name.Text(), name.length}, {text.Text(), text.length}) == nullptr) {
      return 5;
    }
  }
  return 0;
}

}  // namespace

int ReadOptionList(const BmVariant& value, NameValueList* list) {
  list->Clear();
  if (IsPlainScriptObject(value)) return ReadMembers(value.object, list);
  BmStr text = value.ToStr();
  int status = list->ParsePairs({text.Text(), text.length}, ';', '=', true, false);
  // Only status 13, malformed text, becomes a script error; 5 passes through unchanged.
  return status == 13 ? RaiseError("Invalid options") : status;
}
