// Writing values as value XML.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_value_xml.h"
#include "script/value_xml_names.h"

namespace {

// --- Base64 of binary strings (RFC 4648 alphabet, padded).

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(TextBuilder* out, const uint8_t* p, size_t n) {
  char quad[4];
  for (size_t i = 0; i < n; i += 3) {
    uint32_t bits = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < n) bits |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) bits |= p[i + 2];
    quad[0] = kBase64Digits[(bits >> 18) & 63];
    quad[1] = kBase64Digits[(bits >> 12) & 63];
    quad[2] = i + 1 < n ? kBase64Digits[(bits >> 6) & 63] : '=';
    quad[3] = i + 2 < n ? kBase64Digits[bits & 63] : '=';
    out->Append(quad, 4);
  }
}

// --- Writing

bool IsXmlName(const BmStr& name) {
  if (name.IsEmpty() || !IsXmlNameStart(static_cast<uint8_t>(name.data[0]))) return false;
  for (uint64_t i = 1; i < name.length; ++i) {
    if (!IsXmlNameByte(static_cast<uint8_t>(name.data[i]))) return false;
  }
  return true;
}

// Text content and attribute values.
void AppendEscaped(TextBuilder* out, const char* p, size_t n) {
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (p[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\r':
        entity = "&#13;";
        break;  // a parser would turn a bare CR into LF
      default:
        continue;
    }
    out->Append(p + run, i - run);
    out->Append(entity);
    run = i + 1;
  }
  out->Append(p + run, n - run);
}

bool NeedsBinary(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<uint8_t>(text.data[i]);
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

void AppendIsoDate(TextBuilder* out, const DateTime& date) {
  char buf[48];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u", date.year, date.month, date.day);
  out->Append(buf);
  if (!date.HasTime()) return;
  unsigned minute = date.minute == 255 ? 0 : date.minute;
  snprintf(buf, sizeof buf, "T%02u:%02u", date.hour, minute);
  out->Append(buf);
  if (date.second != 255) {
    snprintf(buf, sizeof buf, ":%02u", date.second);
    out->Append(buf);
  }
  if (date.Zone() != DateTime::kLocalZone) out->Append(FormatZoneOffset(date.Zone()));
}

// Writes the start tag up to the kind; the caller closes it.
void OpenElement(TextBuilder* out, const BmStr& name, const char* type) {
  if (IsXmlName(name)) {
    out->AppendChar('<');
    out->Append(name);
  } else {
    out->Append("<m NAME=\"");
    AppendEscaped(out, name.Text(), name.length);
    out->AppendChar('"');
  }
  out->Append(" VALUE-TYPE=\"");
  out->Append(type);
  out->AppendChar('"');
}

void CloseElement(TextBuilder* out, const BmStr& name) {
  out->Append("</");
  out->Append(IsXmlName(name) ? name.Text() : "m");
  out->AppendChar('>');
}

void WriteScalar(TextBuilder* out, const BmStr& name, const char* type, const char* text,
                 size_t n) {
  OpenElement(out, name, type);
  out->AppendChar('>');
  AppendEscaped(out, text, n);
  CloseElement(out, name);
}

int WriteObject(TextBuilder* out, const BmStr& name, BmObject* object);

int WriteValue(TextBuilder* out, const BmStr& name, const BmVariant& value) {
  char buf[40];
  switch (value.kind) {
    case kKindNull:
    case kKindUndefined:
      OpenElement(out, name, value.kind == kKindNull ? "null" : "undefined");
      out->Append("/>");
      return 0;
    case kKindString:
      if (!NeedsBinary(value.text)) {
        WriteScalar(out, name, "string", value.text.Text(), value.text.length);
        return 0;
      }
      OpenElement(out, name, "binary");
      out->AppendChar('>');
      AppendBase64(out, reinterpret_cast<const uint8_t*>(value.text.data), value.text.length);
      CloseElement(out, name);
      return 0;
    case kKindInteger:
      snprintf(buf, sizeof buf, "%" PRId64, value.integer);
      WriteScalar(out, name, "integer", buf, strlen(buf));
      return 0;
    case kKindReal:
      snprintf(buf, sizeof buf, "%.17g", value.real);
      WriteScalar(out, name, "real", buf, strlen(buf));
      return 0;
    case kKindBool:
      WriteScalar(out, name, "bool", value.boolean ? "1" : "0", 1);
      return 0;
    case kKindDate: {
      OpenElement(out, name, "date");
      out->AppendChar('>');
      AppendIsoDate(out, value.date);
      CloseElement(out, name);
      return 0;
    }
    case kKindObject:
      if (value.object != nullptr) return WriteObject(out, name, value.object);
      OpenElement(out, name, "null");
      out->Append("/>");
      return 0;
    default:
      OpenElement(out, name, "undefined");
      out->Append("/>");
      return 0;
  }
}

int WriteObject(TextBuilder* out, const BmStr& name, BmObject* object) {
  if (int status = CheckStackHeadroom(nullptr)) return status;
  if (object->IsClass("JsObject")) {
    auto* plain = static_cast<JsObject*>(object);
    OpenElement(out, name, "Object");
    if (plain->safe) out->Append(" SAFE=\"1\"");
    if (!plain->strictMode) out->Append(" STRICT-MODE=\"0\"");
    out->AppendChar('>');
    const NameAtomTable& names = MemberNameTable();
    for (JsMember* member : plain->members.entries) {
      if (int status = WriteValue(out, names.GetName(member->name), member->value)) {
        return status;
      }
    }
    CloseElement(out, name);
    return 0;
  }
  if (object->IsArray()) {
    OpenElement(out, name, "Array");
    out->AppendChar('>');
    BmStr element_name = BmStr::FromText("e");
    BmObject* enumerator = nullptr;
    if (object->GetEnumerator(&enumerator) == 0) {
      uint64_t position = 0;
      for (;;) {
        BmVariant element;
        uint64_t next = 0;
        if (enumerator->GetNext(position, &element, &next) != 0) break;
        position = next;
        int status = WriteValue(out, element_name, element);
        ReleaseValueObject(element);
        if (status != 0) {
          enumerator->Release();
          return status;
        }
      }
      enumerator->Release();
    }
    CloseElement(out, name);
    return 0;
  }
  BmVariant wrapped;
  wrapped.SetObject(object);
  BmVariant own = wrapped.GetPrimitive();
  if (own.kind == kKindObject) own.SetUndefined();  // no nesting through values
  return WriteValue(out, name, own);
}

}  // namespace

void WriteXmlDeclaration(TextBuilder* out) {
  out->Append(Utf8Mode ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       : "<?xml version=\"1.0\"?>\r\n");
}

int WriteValueXml(TextBuilder* out, const BmStr& name, const BmVariant& value) {
  int status = WriteValue(out, name, value);
  if (status == 0 && out->Failed()) status = 5;
  return status;
}
