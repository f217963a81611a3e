// Reading value XML back into values.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_value_xml.h"
#include "script/value_xml_names.h"
#include "util/date_text.h"

namespace {

SafeObjectFactory gSafeObjectFactory = nullptr;

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// White space is skipped; decoding stops at the first '='. False for any
// other byte outside the alphabet.
bool DecodeBase64(const BmStr& text, TextBuilder* out) {
  uint32_t bits = 0;
  int held = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int digit = Base64Digit(c);
    if (digit < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out->AppendChar(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return true;
}

// --- Reading

class ValueXmlReader {
 public:
  ValueXmlReader(const char* text, size_t n) : begin_(text), p_(text), end_(text + n) {}

  // Skips everything before the first element; 7 when there is none.
  int SkipToFirstTag() {
    for (;;) {
      while (p_ < end_ && *p_ != '<') ++p_;
      if (p_ >= end_) return 7;
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return 7;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return 7;
      } else if (StartsWith("<!")) {
        if (!SkipPast(">")) return 7;
      } else {
        return 0;
      }
    }
  }

  // Reads the element at '<'.
  int ReadElement(BmStr* name, BmVariant* value) {
    if (int status = CheckStackHeadroom(nullptr)) return status;
    const char* tag_start = p_;
    ++p_;  // '<'
    BmStr tag;
    if (!ReadName(&tag)) return Fail("element name expected");
    BmStr type = BmStr::FromText("string");
    BmStr member_name;
    bool has_member_name = false;
    bool safe = false;
    bool strict = true;
    bool empty = false;
    for (;;) {
      SkipSpace();
      if (p_ >= end_) return Fail("unterminated tag");
      if (*p_ == '/') {
        if (p_ + 1 >= end_ || p_[1] != '>') return Fail("'>' expected");
        p_ += 2;
        empty = true;
        break;
      }
      if (*p_ == '>') {
        ++p_;
        break;
      }
      BmStr attribute;
      BmStr attribute_value;
      if (int status = ReadAttribute(&attribute, &attribute_value)) return status;
      const char* a = attribute.Text();
      if (strcmp(a, "VALUE-TYPE") == 0) {
        type = static_cast<BmStr&&>(attribute_value);
      } else if (strcmp(a, "NAME") == 0) {
        member_name = static_cast<BmStr&&>(attribute_value);
        has_member_name = true;
      } else if (strcmp(a, "SAFE") == 0) {
        safe = strcmp(attribute_value.Text(), "1") == 0;
      } else if (strcmp(a, "STRICT-MODE") == 0) {
        strict = strcmp(attribute_value.Text(), "0") != 0;
      }
    }
    *name = has_member_name ? member_name : tag;
    const char* t = type.Text();
    if (strcmp(t, "Object") == 0) return ReadObject(tag, empty, safe, strict, value);
    if (strcmp(t, "Array") == 0) return ReadArray(tag, empty, value);

    BmStr text;
    if (!empty) {
      if (int status = ReadText(tag, &text)) return status;
    }
    return ConvertScalar(t, text, tag_start, value);
  }

 private:
  bool StartsWith(const char* prefix) const {
    size_t n = strlen(prefix);
    return static_cast<size_t>(end_ - p_) >= n && memcmp(p_, prefix, n) == 0;
  }

  bool SkipPast(const char* marker) {
    size_t n = strlen(marker);
    for (; p_ + n <= end_; ++p_) {
      if (memcmp(p_, marker, n) == 0) {
        p_ += n;
        return true;
      }
    }
    p_ = end_;
    return false;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }

  int Fail(const char* what) {
    char message[160];
    snprintf(message, sizeof message, "Invalid value XML at offset %zu: %s",
             static_cast<size_t>(p_ - begin_), what);
    return RaiseError(message);
  }

  bool ReadName(BmStr* out) {
    const char* start = p_;
    while (p_ < end_ && (IsXmlNameByte(static_cast<uint8_t>(*p_)) || *p_ == ':')) ++p_;
    if (p_ == start) return false;
    return out->AssignBytes(start, static_cast<uint64_t>(p_ - start)) == 0;
  }

  int ReadAttribute(BmStr* name, BmStr* value) {
    if (!ReadName(name)) return Fail("attribute name expected");
    SkipSpace();
    if (p_ >= end_ || *p_ != '=') return Fail("'=' expected");
    ++p_;
    SkipSpace();
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return Fail("quoted attribute value expected");
    char quote = *p_++;
    TextBuilder text;
    while (p_ < end_ && *p_ != quote) {
      if (*p_ == '<') return Fail("'<' in attribute value");
      if (int status = ReadCharOrEntity(&text)) return status;
    }
    if (p_ >= end_) return Fail("unterminated attribute value");
    ++p_;
    return text.Take(value);
  }

  // One byte, or an entity reference decoded.
  int ReadCharOrEntity(TextBuilder* out) {
    if (*p_ != '&') {
      out->AppendChar(*p_++);
      return 0;
    }
    const char* semicolon = static_cast<const char*>(memchr(p_, ';', end_ - p_));
    if (semicolon == nullptr || semicolon - p_ > 12) return Fail("bad entity reference");
    BmStr entity;
    if (entity.AssignBytes(p_ + 1, static_cast<uint64_t>(semicolon - p_ - 1)) != 0) return 5;
    const char* e = entity.Text();
    if (strcmp(e, "amp") == 0) {
      out->AppendChar('&');
    } else if (strcmp(e, "lt") == 0) {
      out->AppendChar('<');
    } else if (strcmp(e, "gt") == 0) {
      out->AppendChar('>');
    } else if (strcmp(e, "quot") == 0) {
      out->AppendChar('"');
    } else if (strcmp(e, "apos") == 0) {
      out->AppendChar('\'');
    } else if (e[0] == '#') {
      bool hex = e[1] == 'x' || e[1] == 'X';
      char* stop = nullptr;
      errno = 0;
      unsigned long code = strtoul(e + (hex ? 2 : 1), &stop, hex ? 16 : 10);
      if (errno != 0 || stop == e + 1 || *stop != 0 || code == 0 || code > 0x10FFFF) {
        return Fail("bad character reference");
      }
      AppendUtf8(out, static_cast<uint32_t>(code));
    } else {
      return Fail("unknown entity");
    }
    p_ = semicolon + 1;
    return 0;
  }

  static void AppendUtf8(TextBuilder* out, uint32_t c) {
    char bytes[4];
    size_t n = 0;
    if (c < 0x80) {
      bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out->Append(bytes, n);
  }

  // The end tag of tag at p_.
  int ReadEndTag(const BmStr& tag) {
    p_ += 2;  // "</"
    BmStr name;
    if (!ReadName(&name) || name.length != tag.length ||
        memcmp(name.Text(), tag.Text(), tag.length) != 0) {
      return Fail("mismatched end tag");
    }
    SkipSpace();
    if (p_ >= end_ || *p_ != '>') return Fail("'>' expected");
    ++p_;
    return 0;
  }

  // Character data up to the end tag; comments and CDATA sections allowed.
  int ReadText(const BmStr& tag, BmStr* out) {
    TextBuilder text;
    for (;;) {
      if (p_ >= end_) return Fail("missing end tag");
      if (StartsWith("</")) break;
      if (StartsWith("<![CDATA[")) {
        const char* start = p_ + 9;
        p_ = start;
        if (!SkipPast("]]>")) return Fail("unterminated CDATA section");
        text.Append(start, static_cast<size_t>(p_ - 3 - start));
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return Fail("unterminated comment");
      } else if (*p_ == '<') {
        return Fail("element inside a simple value");
      } else if (int status = ReadCharOrEntity(&text)) {
        return status;
      }
    }
    if (int status = ReadEndTag(tag)) return status;
    return text.Take(out);
  }

  // Moves to the next child element (0), the end tag (1 after reading it) or
  // fails; only white space and comments may stand between children.
  int NextChild(const BmStr& tag) {
    for (;;) {
      SkipSpace();
      if (p_ >= end_) return Fail("missing end tag");
      if (StartsWith("</")) {
        if (int status = ReadEndTag(tag)) return status;
        return -1;
      }
      if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return Fail("unterminated comment");
        continue;
      }
      if (*p_ == '<') return 0;
      return Fail("text between member elements");
    }
  }

  int ReadObject(const BmStr& tag, bool empty, bool safe, bool strict, BmVariant* value) {
    JsObject* object =
        safe && gSafeObjectFactory != nullptr ? gSafeObjectFactory() : JsObject::New();
    if (object == nullptr) return 5;
    object->safe = safe;
    object->strictMode = strict;
    int status = empty ? -1 : 0;
    while (status == 0) {
      status = NextChild(tag);
      if (status != 0) break;
      BmStr member_name;
      BmVariant member;
      status = ReadElement(&member_name, &member);
      if (status != 0) break;
      object->AddProperty(MemberNameTable().Intern(member_name), member);
      ReleaseValueObject(member);
    }
    if (status > 0) {
      object->Release();
      return status;
    }
    value->SetObject(object);
    return 0;
  }

  int ReadArray(const BmStr& tag, bool empty, BmVariant* value) {
    JsArray* array = JsArray::New();
    if (array == nullptr) return 5;
    int status = empty ? -1 : 0;
    while (status == 0) {
      status = NextChild(tag);
      if (status != 0) break;
      BmStr element_name;
      BmVariant element;
      status = ReadElement(&element_name, &element);
      if (status != 0) break;
      status = array->AppendCopy(element);
      ReleaseValueObject(element);
    }
    if (status > 0) {
      array->Release();
      return status;
    }
    value->SetObject(array);
    return 0;
  }

  int ConvertScalar(const char* type, const BmStr& text, const char* tag_start, BmVariant* value) {
    const char* t = text.Text();
    if (strcmp(type, "undefined") == 0) {
      value->SetUndefined();
    } else if (strcmp(type, "null") == 0) {
      value->SetNull();
    } else if (strcmp(type, "string") == 0) {
      value->SetString(text);
    } else if (strcmp(type, "binary") == 0) {
      TextBuilder bytes;
      BmStr decoded;
      if (!DecodeBase64(text, &bytes)) return FailAt(tag_start, "bad Base64 text");
      if (int status = bytes.Take(&decoded)) return status;
      value->SetString(static_cast<BmStr&&>(decoded));
    } else if (strcmp(type, "integer") == 0) {
      int64_t number = 0;
      if (text.ParseInt64(&number) != 0) return FailAt(tag_start, "bad integer");
      value->SetInteger(number);
    } else if (strcmp(type, "real") == 0) {
      char* stop = nullptr;
      double number = strtod(t, &stop);
      if (text.IsEmpty() || *stop != 0) return FailAt(tag_start, "bad real number");
      value->SetReal(number);
    } else if (strcmp(type, "bool") == 0) {
      if (strcmp(t, "1") != 0 && strcmp(t, "0") != 0) return FailAt(tag_start, "bad bool");
      value->SetBool(t[0] == '1');
    } else if (strcmp(type, "date") == 0) {
      DateTime date;
      if (ParseIsoDateTime(t, &date) != 0) return FailAt(tag_start, "bad date");
      value->SetDate(date);
    } else {
      return FailAt(tag_start, "unknown VALUE-TYPE");
    }
    return 0;
  }

  int FailAt(const char* where, const char* what) {
    p_ = where;
    return Fail(what);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace

void SetSafeObjectFactory(SafeObjectFactory factory) { gSafeObjectFactory = factory; }

int ReadValueXml(const char* text, size_t n, BmStr* name, BmVariant* value) {
  ValueXmlReader reader(text, n);
  if (int status = reader.SkipToFirstTag()) return status;
  return reader.ReadElement(name, value);
}
