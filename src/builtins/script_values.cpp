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
  uint64_t limit = kDefaultLimit;
  const char* text = GlobalSettings.GetValue("SAFE-VALUE-LIMIT");
  if (text != nullptr && *text != 0 && strlen(text) <= 12) {
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (*p == 0) limit = value;
  }
  return bytes > limit ? 3 : 0;
}
