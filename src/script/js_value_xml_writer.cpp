// Writing values as value XML.
#include <cstring>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_value_xml.h"
#include "util/xml_writer.h"

namespace {

// Writes a value as one XML element into a BmBlock, recursing for the members of objects and the
// entries of arrays. WriteValueXml makes the tag and sends scalars to WriteScalarValueXml and
// objects to WriteObjectValue, which picks a registered writer or a plain one by class name.
// Failed block writes are not returned by the helpers but kept in out->status, so whoever owns the
// block must check it at the end, as WriteValueXmlText does. Failures of the values themselves
// come back as the return status and can leave the element unfinished.
void Put(BmBlock* out, const char* bytes, uint64_t n) {
  uint64_t count = 0;
  if (int status = out->Write(bytes, n, &count)) out->status = status;
}

void PutText(BmBlock* out, const char* text) { Put(out, text, strlen(text)); }

void PutStr(BmBlock* out, const BmStr& text) { Put(out, text.data, text.length); }

// The 64-bit FNV-1a hash: each byte is mixed in by xor, then the hash is multiplied with
// wrap-around. An empty name gives the start value 0xCBF29CE484222325, as the loop does not run.
uint64_t Fnv1a64(const BmStr& bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint64_t i = 0; i < bytes.length; ++i) {
    hash ^= static_cast<uint8_t>(bytes.data[i]);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// A zero byte would end the name early for the XML name check.
bool IsXmlNameStr(const BmStr& name) {
  return !name.IsEmpty() && strlen(name.Text()) == name.length && IsValidXmlName(name.Text());
}

// XML 1.0 cannot carry control characters below 32 other than tab, line feed and carriage return,
// so such strings go out as base64. The unsigned cast keeps UTF-8 bytes above 127 from looking
// like values below 32.
bool NeedsBinary(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<uint8_t>(text.data[i]);
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

// The text reader trims element text, so blanks at either end are written
// as references, which survive the trimming.
void WriteStringText(BmBlock* out, const BmStr& text) {
  uint64_t begin = 0;
  uint64_t end = text.length;
  while (begin < end && text.data[begin] == ' ') ++begin;
  while (end > begin && text.data[end - 1] == ' ') --end;
  // For "  a b " (six bytes) begin is 2 and end is 5: two references, then "a b", then one
  // reference. A text of blanks only has begin and end both at its length, so its blanks are
  // written here and not a second time below.
  for (uint64_t i = 0; i < begin; ++i) PutText(out, "&#32;");
  BmStr middle;
  if (begin == 0 && end == text.length) {
    XmlEscapeTextToBlock(text, out, true);
  } else if (middle.AssignBytes(text.data + begin, end - begin) == 0) {
    XmlEscapeTextToBlock(middle, out, true);
  } else {
    out->status = 5;
  }
  for (uint64_t i = end; i < text.length; ++i) PutText(out, "&#32;");
}

BmStr IntegerText(int64_t value) {
  // 4294967295 is still written in decimal; 4294967296 and -2147483648 fall outside and are passed
  // on as their unsigned 64-bit pattern.
  if (value >= -2147483647 && value <= 4294967295) return Int64ToStr(value);
  return FormatXmlInteger(static_cast<uint64_t>(value), 0);
}

void WriteTextElement(BmBlock* out, const ValueXmlTag& tag, const char* type, const BmStr& text) {
  WriteValueXmlStartTag(out, tag, type);
  PutText(out, ">");
  PutStr(out, text);
  WriteValueXmlEndTag(out, tag);
}

int WriteObjectValue(BmBlock* out, const ValueXmlTag& tag, BmObject* object);

int WritePlainObject(BmBlock* out, const ValueXmlTag& tag, JsObject* object) {
  WriteValueXmlStartTag(out, tag, "Object");
  const SafeObjectHooks& hooks = GetSafeObjectHooks();
  // Both hooks must be set, so that the object is not locked without a way to unlock it.
  const bool locked = object->safe && hooks.lock != nullptr && hooks.unlock != nullptr;
  if (locked) hooks.lock(object);
  if (object->safe) PutText(out, " SAFE=\"1\"");
  if (!object->strictMode) PutText(out, " STRICT-MODE=\"0\"");
  PutText(out, ">");
  int status = 0;
  const NameAtomTable& names = MemberNameTable();
  for (JsMember* member : object->members.entries) {
    status = WriteValueXml(out, names.GetName(member->Name()), member->value);
    if (status != 0) break;
  }
  // Reached after a failed member too, since the loop breaks instead of returning.
  if (locked) hooks.unlock(object);
  if (status == 0) WriteValueXmlEndTag(out, tag);
  return status;
}

// Plain arrays and anything else that enumerates like one.
int WriteArray(BmBlock* out, const ValueXmlTag& tag, BmObject* object) {
  WriteValueXmlStartTag(out, tag, "Array");
  PutText(out, ">");
  const BmStr entry_name = BmStr::FromText("e");
  BmObject* enumerator = nullptr;
  if (object->GetEnumerator(&enumerator) == 0 && enumerator != nullptr) {
    uint64_t position = 0;
    for (;;) {
      BmVariant entry;
      uint64_t next = 0;
      // A non-zero status ends the loop either way; EnumerationFailure tells a failure from the
      // plain end of the entries.
      if (int end = enumerator->GetNext(position, &entry, &next)) {
        enumerator->Release();
        if (int failed = EnumerationFailure(end)) return failed;
        break;
      }
      position = next;
      int status = WriteValueXml(out, entry_name, entry);
      // Released before the status is looked at, so the entry is dropped on both paths.
      ReleaseValueObject(entry);
      if (status != 0) {
        enumerator->Release();
        return status;
      }
    }
  }
  WriteValueXmlEndTag(out, tag);
  return 0;
}

int WriteObjectValue(BmBlock* out, const ValueXmlTag& tag, BmObject* object) {
  if (int status = CheckStackHeadroom(nullptr)) return status;
  const BmStr class_name = object->GetClassName();
  // A registered writer comes before the built-in ones and so can replace them, even for JsObject
  // and JsArray.
  if (ValueXmlWriteFn writer = FindValueXmlWriter(class_name)) return writer(out, tag, object);
  if (strcmp(class_name.Text(), "JsObject") == 0) {
    return WritePlainObject(out, tag, static_cast<JsObject*>(object));
  }
  if (strcmp(class_name.Text(), "JsArray") == 0) return WriteArray(out, tag, object);
  return 0;  // streams and other objects have no value XML
}

}  // namespace

void AppendValueXmlText(BmBlock* out, const char* text) { PutText(out, text); }

void AppendValueXmlStr(BmBlock* out, const BmStr& text) { PutStr(out, text); }

void MakeValueXmlTag(const BmStr& name, ValueXmlTag* out) {
  // Only a pointer is kept, so name must outlive the tag.
  out->name = &name;
  out->replaced = !IsXmlNameStr(name);
  if (!out->replaced) {
    out->tag = name;
    return;
  }
  out->tag = StrConcat(BmStr::FromText("elem__"), FormatHex64(Fnv1a64(name)));
}

// Leaves the tag open: the caller adds any further attributes and then ">" or "/>".
void WriteValueXmlStartTag(BmBlock* out, const ValueXmlTag& tag, const char* value_type) {
  PutText(out, "<");
  PutStr(out, tag.tag);
  if (tag.replaced) {
    PutText(out, " QARSO-NAME=\"");
    PutStr(out, XmlEscapeAttrValue(tag.name->Text()));
    PutText(out, "\"");
  }
  if (value_type != nullptr) {
    PutText(out, " VALUE-TYPE=\"");
    PutText(out, value_type);
    PutText(out, "\"");
  }
}

void WriteValueXmlEndTag(BmBlock* out, const ValueXmlTag& tag) {
  PutText(out, "</");
  PutStr(out, tag.tag);
  PutText(out, ">");
}

int WriteScalarValueXml(BmBlock* out, const ValueXmlTag& tag, const BmVariant& value) {
  switch (value.kind) {
    case kKindUndefined:
    case kKindNull:
      WriteValueXmlStartTag(out, tag, value.kind == kKindNull ? "null" : "undefined");
      PutText(out, "/>");
      return 0;
    case kKindString:
      if (NeedsBinary(value.text)) {
        WriteTextElement(out, tag, "binary", EncodeBase64(value.text.data, value.text.length));
        return 0;
      }
      WriteValueXmlStartTag(out, tag, "string");
      PutText(out, ">");
      WriteStringText(out, value.text);
      WriteValueXmlEndTag(out, tag);
      return 0;
    case kKindInteger:
      WriteTextElement(out, tag, "integer", IntegerText(value.integer));
      return 0;
    case kKindReal:
      WriteTextElement(out, tag, "real", FormatReal(value.real));
      return 0;
    case kKindBool:
      WriteTextElement(out, tag, "bool", BmStr::FromText(value.boolean ? "1" : "0"));
      return 0;
    case kKindDate:
      WriteTextElement(out, tag, "date", FormatXmlDateTime(value.date, 2, 2));
      return 0;
    default:
      return RaiseError("Invalid argument for server-side method");
  }
}

int WriteValueXml(BmBlock* out, const BmStr& name, const BmVariant& value) {
  ValueXmlTag tag;
  MakeValueXmlTag(name, &tag);
  if (value.kind == kKindObject) {
    if (value.object == nullptr) {
      BmVariant null_value;
      null_value.SetNull();
      return WriteScalarValueXml(out, tag, null_value);
    }
    return WriteObjectValue(out, tag, value.object);
  }
  return WriteScalarValueXml(out, tag, value);
}

int WriteValueXmlText(const BmStr& name, const BmVariant& value, bool declaration, BmStr* out) {
  BmBlock block;
  if (declaration) WriteXmlDeclaration(&block);
  if (int status = WriteValueXml(&block, name, value)) return status;
  // Block errors were only recorded during the writing, so they are checked before the text is
  // taken, and once more after DetachStr in case detaching fails.
  if (block.status != 0) return block.status;
  block.DetachStr(out);
  return block.status;
}
