/*
 * Builds the query text by appending each member's name and value to a TextBuilder,
 * percent-encoding byte by byte through AppendEncoded. The value is converted to the target code
 * page before it is encoded, since the escapes must spell the converted bytes.
 */
#include "script/url_query_text.h"

#include "base/charset.h"
#include "base/name_atom_table.h"
#include "script/js_object.h"
#include "script/text_builder.h"

namespace {

void AppendEncoded(TextBuilder* text, const BmStr& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (uint64_t i = 0; i < bytes.length; ++i) {
    // Unsigned, so that a byte from 0x80 up gives a shift result of 8 to 15 and not a negative
    // index.
    auto c = static_cast<uint8_t>(bytes.data[i]);
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (plain) {
      text->AppendChar(static_cast<char>(c));
    } else {
      // A '-' is 0x2D: 2 and 13 pick "%2D".
      char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      text->Append(escape, 3);
    }
  }
}

}  // namespace

int BuildUrlQueryFromObject(BmStr* out, const JsObject& object, uint64_t code_page) {
  const NameAtomTable& names = MemberNameTable();
  TextBuilder text;
  for (uint64_t i = 0; i < object.members.Count(); ++i) {
    const JsMember* member = object.members[i];
    if (i > 0) text.AppendChar('&');
    AppendEncoded(&text, names.GetName(member->Name()));
    text.AppendChar('=');
    BmStr value;
    EncodeCharsetStr(&value, code_page, member->value.ToStr());
    AppendEncoded(&text, value);
  }
  out->Free();
  if (text.Size() == 0) return 0;
  return text.Take(out);
}
