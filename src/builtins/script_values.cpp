#include "builtins/script_values.h"

#include "elements/elem_xml.h"
#include "script/js_object.h"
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
