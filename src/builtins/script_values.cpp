#include "builtins/script_values.h"

#include <cstring>

#include "elements/elem_xml.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "util/global_settings.h"
#include "util/bm_url.h"

int ResolveCallerUrl(const BmStr& text, const JsSourcePos& caller, BmUrl* url) {
  return url->Parse(text.Text(), BmUrl::FromAtom(caller.source));
}

void SetStrResult(BmVariant* result, BmStr text) { result->SetString(std::move(text)); }

int AddDataMember(JsObject* object, const BmStr& name, const BmStr& value) {
  uint64_t atom = 0;
  if (int status = InternDataElemName(name.Text(), name.length, &atom)) return status;
  BmVariant member;
  member.SetString(value);
  object->AddProperty(atom, member);
  return 0;
}

int CheckSafeValueSize(const JsEnvironment* env, uint64_t bytes) {
  if (env == nullptr || env->restricted == 0) return 0;
  constexpr uint64_t kDefaultLimit = 16ull << 20;
  return bytes > GlobalSettingCount("SAFE-VALUE-LIMIT", kDefaultLimit, 12) ? 3 : 0;
}
