#include "web/request_params.h"

#include <string>

#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/url_text.h"
#include "script/js_object.h"

namespace {

int ParseParams(const BmStr& text, JsObject* target, bool form_rules) {
  target->RemoveAllMembers();
  if (text.IsEmpty()) return 0;
  OwnedStrArray pieces;
  SplitStr(text, '&', &pieces);
  if (int status = target->members.SetCount(pieces.count)) return status;
  for (uint64_t i = 0; i < pieces.count; ++i) {
    const BmStr& piece = pieces.At(i);
    uint64_t eq = 0;
    while (eq < piece.length && piece.data[eq] != '=') ++eq;
    std::string raw(piece.Text(), piece.length);
    BmStr name = UrlDecodeStr(BmStr::FromText(raw.substr(0, eq).c_str()));
    BmStr value = BmStr::FromText(eq < raw.size() ? raw.c_str() + eq + 1 : "");
    if (form_rules) {
      name = name.ToLower();
      for (uint64_t k = 0; k < value.length; ++k) {
        if (value.data[k] == '+') value.data[k] = ' ';
      }
    }
    uint64_t atom = 0;
    if (int status = MemberNameTable().InternName(name.Text(), name.length, &atom)) return status;
    JsMember* member = target->members[i];
    member->name = atom;
    member->value.SetString(UrlDecodeStr(value));
  }
  return 0;
}

}  // namespace

int ParseUrlEncodedParams(const BmStr& text, JsObject* target) {
  return ParseParams(text, target, true);
}

int ParseQueryString(const BmStr& text, JsObject* target) {
  return ParseParams(text, target, false);
}
