/*
 * Helpers shared by built-ins: resolving a URL against the calling script, setting string results,
 * adding members with data names, and checking value sizes. The size checks apply only to a
 * restricted environment; a null or unrestricted one passes. They are meant to run before the
 * value is built.
 */
#include "builtins/script_values.h"

#include <cstdint>
#include <cstring>

#include "elements/elem_xml.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "script/js_safe_budget.h"
#include "util/bm_url.h"

int ResolveCallerUrl(const BmStr& text, const JsSourcePos& caller, BmUrl* url) {
  return url->Parse(text.Text(), BmUrl::FromAtom(caller.source));
}

void SetStrResult(BmVariant* result, BmStr text) { result->SetString(std::move(text)); }

int AddDataMember(JsObject* object, const BmStr& name, const BmStr& value) {
  uint64_t atom = 0;
  // The name is interned before the object is touched, so a refused name leaves the object
  // unchanged.
  if (int status = InternDataElemName(name.Text(), name.length, &atom)) return status;
  BmVariant member;
  member.SetString(value);
  object->AddProperty(atom, member);
  return 0;
}

uint64_t SafeValueLimit(const JsEnvironment* env) {
  if (env == nullptr || env->restricted == 0) return UINT64_MAX;
  return SafeValueLimitBytes();
}

int CheckSafeValueSize(const JsEnvironment* env, uint64_t bytes) {
  if (env == nullptr || env->restricted == 0) return 0;
  return bytes > SafeValueLimit(env) ? 3 : 0;
}

int CheckSafeValueItems(const JsEnvironment* env, uint64_t count, uint64_t each) {
  if (env == nullptr || env->restricted == 0) return 0;
  const uint64_t limit = SafeValueLimit(env);
  // Dividing first keeps the product below from wrapping. With a limit of 100 and 30 bytes each, 3
  // items pass (90) and 4 are refused. The zero test avoids dividing by zero.
  if (each != 0 && count > limit / each) return 3;
  return count * each > limit ? 3 : 0;
}
