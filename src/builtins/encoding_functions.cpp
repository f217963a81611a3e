/*
 * Encodes and decodes text for URLs, form bodies, Base64 and mail headers, and parses header-like
 * text into script objects. Plain text conversions go through CodeText, which applies one coder
 * function to the first argument. The query and form builders first gather name and value texts in
 * a vector, from an object or from alternating arguments, and then write them out in that order.
 * The parsers go the other way, filling a NameValueList that PairsToObject turns into a new
 * JsObject.
 */
#include "builtins/encoding_functions.h"

#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/url_text.h"
#include "builtins/code_eval_support.h"
#include "builtins/script_values.h"
#include "host/unique_id.h"
#include "script/js_object.h"
#include "util/name_value_list.h"
#include "web/web_hooks.h"

namespace {

using TextCoder = BmStr (*)(const BmStr&);

// A coder returns just a string and cannot report a failure, so the missing argument is the only
// error that comes from here.
int CodeText(const JsArgList& args, TextCoder coder, BmVariant* result) {
  if (args.count < 1) return 16;
  SetStrResult(result, coder(args[0]->ToStr()));
  return 0;
}

// The one object argument of the query and form builders: 8 for a value
// that is no object, 3 for an object of another class than JsObject.
int ReadJsObject(const BmVariant& value, JsObject** out) {
  BmObject* object = nullptr;
  if (int status = value.ToObject(&object)) return status;
  // Must come before the static_cast, which checks nothing itself and would treat any other object
  // as a JsObject.
  if (!IsObjectOfClass(object, "JsObject")) return 3;
  *out = static_cast<JsObject*>(object);
  return 0;
}

void ObjectPairs(const JsObject& object, std::vector<std::pair<BmStr, BmStr>>* pairs) {
  for (uint64_t i = 0; i < object.members.Count(); ++i) {
    const JsMember* member = object.members[i];
    // Members hold a key into the name table and not the name itself, so the text is looked up
    // here. Values of any kind are turned into text.
    pairs->emplace_back(MemberNameTable().GetName(member->Name()), member->value.ToStr());
  }
}

// The (name, value) texts of one JsObject argument or of name, value, ...
// arguments, in order.
int ReadPairs(const JsArgList& args, std::vector<std::pair<BmStr, BmStr>>* pairs) {
  // A single argument is always taken as an object, so one lone string fails in ReadJsObject and
  // is not treated as a name without a value.
  if (args.count == 1) {
    JsObject* object = nullptr;
    if (int status = ReadJsObject(*args[0], &object)) return status;
    ObjectPairs(*object, pairs);
    return 0;
  }
  // Zero arguments pass as an even count and give an empty list; three fail with 16. An even count
  // also keeps i + 1 below in range.
  if (args.count % 2 != 0) return 16;
  for (uint64_t i = 0; i < args.count; i += 2) {
    pairs->emplace_back(args[i]->ToStr(), args[i + 1]->ToStr());
  }
  return 0;
}

// name=value pairs joined by "&", each part percent-encoded; values first
// converted to code_page unless it is 0.
BmStr BuildQuery(const std::vector<std::pair<BmStr, BmStr>>& pairs, uint64_t code_page) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    // The query is empty only before the first pair, since even a pair of empty texts adds "=". So
    // the separator stands between pairs and not at the ends: a, 1, b, 2 gives a=1&b=2.
    if (!query.empty()) query += '&';
    const BmStr encoded_name = UrlEncodeStr(name);
    query.append(encoded_name.Text(), encoded_name.length);
    query += '=';
    BmStr bytes = value;
    // Has to happen before the percent-encoding, so that the escapes carry the bytes of the chosen
    // code page. Names are encoded as they are.
    if (code_page != 0) EncodeCharsetStr(&bytes, code_page, value);
    const BmStr encoded_value = UrlEncodeStr(bytes);
    query.append(encoded_value.Text(), encoded_value.length);
  }
  BmStr out;
  (void)out.AssignBytes(query.data(), query.size());
  return out;
}

// One string member per pair, in order.
int PairsToObject(const NameValueList& list, BmVariant* result) {
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  for (const NameValuePair* pair : list.pairs) {
    if (int status = AddDataMember(object, pair->name, pair->value)) {
      // The half-filled object has not reached result yet, so it must be released here or it would
      // leak.
      object->Release();
      return status;
    }
  }
  result->SetObject(object);
  return 0;
}

}  // namespace

TARVO_BUILTIN(UrlEncodeFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &UrlEncodeStr, result);
}

TARVO_BUILTIN(UrlEncode16Function) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &UrlEncode16Str, result);
}

TARVO_BUILTIN(UrlDecodeFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &UrlDecodeStr, result);
}

TARVO_BUILTIN(UrlDecode16Function) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &UrlDecode16Str, result);
}

TARVO_BUILTIN(UrlEncodeQueryFunction) {
  (void)atom, (void)env, (void)position;
  std::vector<std::pair<BmStr, BmStr>> pairs;
  if (int status = ReadPairs(*args, &pairs)) return status;
  // Code page 0 leaves the values unconverted.
  SetStrResult(result, BuildQuery(pairs, 0));
  return 0;
}

TARVO_BUILTIN(UrlEncodeQueryExtFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  JsObject* object = nullptr;
  // Only the object form is accepted here, because the second argument is the code page and not
  // the value of a pair.
  if (int status = ReadJsObject(*(*args)[0], &object)) return status;
  // Stays 0 when no code page is given, and the output is then the same as UrlEncodeQueryFunction
  // gives for that object.
  uint64_t code_page = 0;
  if (args->count > 1) {
    if (int status = BmStr::GetCodePage((*args)[1]->ToStr().Text(), &code_page)) return status;
  }
  std::vector<std::pair<BmStr, BmStr>> pairs;
  ObjectPairs(*object, &pairs);
  SetStrResult(result, BuildQuery(pairs, code_page));
  return 0;
}

TARVO_BUILTIN(MultipartFormEncodeFunction) {
  (void)atom, (void)env, (void)position;
  std::vector<std::pair<BmStr, BmStr>> pairs;
  if (int status = ReadPairs(*args, &pairs)) return status;
  const BmStr hex = FormatHex64(MakeUniqueID(true));
  // Receivers split the body wherever the boundary occurs, so it must not turn up inside a value;
  // an id made for each call keeps that unlikely.
  const std::string boundary = std::string(27, '-') + std::string(hex.Text(), hex.length);
  // The header line and the blank line after it are part of the answer, so the script gets the
  // boundary and the body in one text.
  std::string body = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n";
  for (const auto& [name, value] : pairs) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body.append(name.Text(), name.length);
    body += "\"\r\n\r\n";
    body.append(value.Text(), value.length);
    // This line break belongs to the delimiter that follows and not to the value, so a receiver
    // gets the value back without it.
    body += "\r\n";
  }
  // The two trailing hyphens mark the end of the form; with no pairs this is the only delimiter in
  // the body.
  body += "--" + boundary + "--\r\n";
  BmStr out;
  if (out.AssignBytes(body.data(), body.size()) != 0) return 5;
  SetStrResult(result, std::move(out));
  return 0;
}

TARVO_BUILTIN(Base64EncodeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr bytes = (*args)[0]->ToStr();
  SetStrResult(result, EncodeBase64(bytes.Text(), bytes.length));
  return 0;
}

TARVO_BUILTIN(Base64DecodeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  BmBlock block;
  // Bad Base64 fails the call here, whereas PasswordVerifyFunction takes it as a mismatch.
  if (int status = (*args)[0]->ToStr().DecodeBase64(&block)) return status;
  BmStr bytes;
  block.DetachStr(&bytes);
  SetStrResult(result, std::move(bytes));
  return 0;
}

TARVO_BUILTIN(ParseConfigFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  NameValueList list;
  // The view carries an explicit length, so the text is not cut at a zero byte on its way in. A
  // failed parse returns before any object is made.
  if (int status = list.ReadHeaderText(std::string_view(text.Text(), text.length), false, false)) {
    return status;
  }
  return PairsToObject(list, result);
}

TARVO_BUILTIN(ParseHeaderPairsFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  NameValueList list;
  // Pairs are split at semicolons and names from values at the equals sign: "a=1;b=2" gives member
  // a with "1" and member b with "2".
  if (int status = list.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true,
                                   false)) {
    return status;
  }
  return PairsToObject(list, result);
}

TARVO_BUILTIN(EncodeMimeHeaderValueFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &EncodeMimeHeaderText, result);
}
