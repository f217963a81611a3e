// Reading value XML back into values.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_value_xml.h"
#include "script/value_xml_children.h"
#include "util/date_text.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

// Turns one XML element into a value, chosen by its VALUE-TYPE attribute. ReadValueXmlText loads
// the text and moves to the first token; ReadValueXml then tries the scalar types, the registered
// readers and last the plain Array and Object. Containers come back to ReadValueXml for each
// child, so one XmTagReader is shared through the whole recursion, and the scalar, array and
// object readers here each move it past their own element. The caller's value is set only after
// the whole element was read.
constexpr const char* kScalarTypes[] = {"undefined", "null", "string", "binary",
                                        "integer",   "real", "bool",   "date"};

bool IsScalarType(const char* type) {
  for (const char* scalar : kScalarTypes) {
    if (strcmp(type, scalar) == 0) return true;
  }
  return false;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" and 1 to 16 hex digits, or an optional '-' and decimal digits that
// fit 64 bits; 13 otherwise.
int ParseIntegerText(const BmStr& text, int64_t* out) {
  const char* p = text.Text();
  if (p[0] == '0' && p[1] == 'x') {
    uint64_t value = 0;
    size_t digits = 0;
    for (p += 2; *p != 0; ++p, ++digits) {
      if (!IsHexDigit(*p) || digits == 16) return 13;
      // Setting bit 0x20 makes a letter lower case, so 'F' and 'f' both give 15. "0x1F" becomes 1,
      // then 1 * 16 + 15 = 31.
      int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
    if (digits == 0) return 13;
    *out = static_cast<int64_t>(ApplyForceDecimal(value));
    return 0;
  }
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p == 0) return 13;
  uint64_t value = 0;
  const uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so value cannot wrap. For 9223372036854775808 the last digit is 8
    // and value is 922337203685477580: without a sign (limit - 8) / 10 is 922337203685477579 and
    // the text is refused, with '-' it is 922337203685477580 and the text passes.
    if (value > (limit - digit) / 10) return 13;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return 0;
}

// The type must be one that IsScalarType accepts: the last branch takes whatever is left as a
// date, so a name added to kScalarTypes needs its own branch here.
int ConvertScalar(const char* type, const BmStr& text, BmVariant* value) {
  if (strcmp(type, "undefined") == 0) {
    value->SetUndefined();
  } else if (strcmp(type, "null") == 0) {
    value->SetNull();
  } else if (strcmp(type, "string") == 0) {
    value->SetString(text);
  } else if (strcmp(type, "binary") == 0) {
    BmBlock bytes;
    (void)text.DecodeBase64(&bytes);  // what decodes is kept, as the writer never pads wrong
    BmStr decoded;
    bytes.DetachStr(&decoded);
    // Checked after DetachStr, so an error the block recorded while decoding or detaching is
    // returned and no string is set.
    if (bytes.status != 0) return bytes.status;
    value->SetString(static_cast<BmStr&&>(decoded));
  } else if (strcmp(type, "integer") == 0) {
    int64_t number = 0;
    if (int status = ParseIntegerText(text, &number)) return status;
    value->SetInteger(number);
  } else if (strcmp(type, "real") == 0) {
    double number = 0;
    if (sscanf(text.Text(), "%lf", &number) != 1) return 3;
    value->SetReal(number);
  } else if (strcmp(type, "bool") == 0) {
    const char* t = text.Text();
    if (strcmp(t, "1") != 0 && strcmp(t, "0") != 0) return 13;
    value->SetBool(t[0] == '1');
  } else {  // date
    DateTime date;
    if (int status = ParseIsoDateTime(text.Text(), &date)) return status;
    if (XmlLegacyTimeZone) date.SetZone(DateTime::kLocalZone);
    value->SetDate(date);
  }
  return 0;
}

int ReadScalar(XmTagReader* reader, const BmStr& tag, const char* type, BmVariant* value) {
  BmStr text;
  if (reader->HasContent) {
    // The end tag is named like the start tag with a slash in front: for tag "a" the text is
    // collected up to "/a".
    const std::string end_tag = std::string("/") + tag.Text();
    if (int status = reader->CollectTextUntilTag(end_tag.c_str(), &text)) return status;
  }
  BmVariant converted;
  if (int status = ConvertScalar(type, text, &converted)) return status;
  // Steps off the end tag, or off the element itself when it has no content, so that the next
  // sibling can be read from here.
  if (int status = reader->NextToken()) return status;
  *value = converted;
  return 0;
}

// The children of a container, each read by ReadValueXml and handed to
// add; the reader then stands on the container's end tag.
template <typename AddFn>
int ReadChildValues(XmTagReader* reader, const BmStr& tag, AddFn add) {
  return ForEachValueXmlChild(reader, tag, [&] {
    BmStr child_name;
    BmVariant child;
    if (int status = ReadValueXml(reader, &child_name, &child)) return status;
    int status = add(child_name, child);
    // Runs whether or not add succeeded: it drops the reference that came with the read, so add
    // must take its own if it keeps the child.
    ReleaseValueObject(child);
    return status;
  });
}

int ReadPlainArray(XmTagReader* reader, const BmStr& tag, BmVariant* value) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = 0;
  if (reader->HasContent) {
    status = ReadChildValues(reader, tag, [array](const BmStr&, const BmVariant& entry) {
      return array->AppendCopy(entry);
    });
  }
  if (status == 0) status = reader->NextToken();
  if (status != 0) {
    array->Release();
    return status;
  }
  value->SetObject(array);  // the caller's reference
  return 0;
}

JsObject* NewObject(bool safe) {
  if (!safe) return JsObject::New();
  const SafeObjectHooks& hooks = GetSafeObjectHooks();
  JsObject* object = hooks.create != nullptr ? hooks.create() : JsObject::New();
  // The flag is set here for both ways of creation, so a create hook need not set it.
  if (object != nullptr) object->safe = true;
  return object;
}

bool AttrIs(XmTagReader* reader, const char* name, const char* expected) {
  XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr && strcmp(attr->value.Text(), expected) == 0;
}

int ReadPlainObject(XmTagReader* reader, const BmStr& tag, BmVariant* value) {
  // SAFE and STRICT-MODE are read before the children, since reading on moves the reader off this
  // start tag and its attributes.
  JsObject* object = NewObject(AttrIs(reader, "SAFE", "1"));
  if (object == nullptr) return 5;
  if (AttrIs(reader, "STRICT-MODE", "0")) object->strictMode = false;
  int status = 0;
  if (reader->HasContent) {
    status = ReadChildValues(reader, tag, [object](const BmStr& name, const BmVariant& member) {
      object->AddProperty(MemberNameTable().Intern(name), member);
      return 0;
    });
  }
  if (status == 0) {
    status = reader->NextToken();
    if (status == 7) status = 0;  // an object may end the text
  }
  if (status != 0) {
    object->Release();
    return status;
  }
  value->SetObject(object);
  return 0;
}

}  // namespace

int ReadValueXml(XmTagReader* reader, BmStr* name, BmVariant* value) {
  // Nested containers recurse through here, so this check turns too deep a nesting into a status
  // before the stack runs out.
  if (int status = CheckStackHeadroom(nullptr)) return status;
  while (!reader->IsTag()) {
    if (int status = reader->NextToken()) return status;
  }
  if (reader->TagName[0] == '/') return 13;
  // Copied, because the reader moves on while the value is read and the tag name is still needed
  // to find the end tag and to fill name.
  BmStr tag = BmStr::FromText(reader->TagName);
  BmStr type;
  if (XmTagAttr* attr = reader->FindAttr("VALUE-TYPE")) type = attr->value;
  const bool with_class = reader->FindAttr("CLASS") != nullptr;
  const char* t = type.Text();

  BmVariant read;
  int status = 0;
  // Scalars come first, so a registered reader cannot replace them; it can replace plain Array and
  // Object, which are tried after it.
  if (IsScalarType(t)) {
    status = ReadScalar(reader, tag, t, &read);
  } else if (ValueXmlReadFn fn = FindValueXmlReader(t, with_class)) {
    status = fn(reader, &read);
  } else if (with_class && (strcmp(t, "Array") == 0 || strcmp(t, "Object") == 0)) {
    status = RaiseError(StrConcatText("No such class: ", reader->FindAttr("CLASS")->value));
  } else if (strcmp(t, "Array") == 0) {
    status = ReadPlainArray(reader, tag, &read);
  } else if (strcmp(t, "Object") == 0) {
    status = ReadPlainObject(reader, tag, &read);
  } else {
    status = RaiseError(StrConcatText("Invalid ELEM-TYPE: ", type));
  }
  if (status != 0) return status;
  if (name != nullptr) *name = static_cast<BmStr&&>(tag);
  *value = static_cast<BmVariant&&>(read);
  return 0;
}

int ReadValueXmlText(const char* text, size_t n, BmStr* name, BmVariant* value) {
  XmTagReader reader;
  reader.ReportText = true;
  if (int status = reader.LoadBytes(text, n, BmUrl())) return status;
  if (int status = reader.NextToken()) return status;
  return ReadValueXml(&reader, name, value);
}
