// A text member set on a plain script object, as the cluster's calls and
// jobs fill their parameters.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "script/js_object.h"

namespace cluster_internal {

inline void SetTextParam(JsObject* object, const char* name, const BmStr& value) {
  BmVariant text;
  text.SetString(value);
  (void)object->SetProperty(MemberNameTable().InternText(name), text);  // plain objects answer 0
}

}  // namespace cluster_internal
