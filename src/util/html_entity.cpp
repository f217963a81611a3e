#include "util/html_entity.h"

#include <strings.h>

#include <cstring>

#include "base/utf8_char.h"
#include "platform/code_page.h"

namespace {

struct NamedEntity {
  const char* name;
  bool ignore_case;
  char16_t character;  // an ASCII result is written as its one byte
};

// Searched in this order. "nbsp" is a plain blank and "copy" the circled
// capital C on purpose: that is what stored documents expect.
constexpr NamedEntity kNamedEntities[] = {
    {"nbsp", true, u' '},         {"lt", true, u'<'},         {"gt", true, u'>'},
    {"quot", true, u'"'},         {"ndash", true, u'-'},      {"apos", true, u'\''},
    {"amp", true, u'&'},          {"mdash", true, u'-'},      {"laquo", true, u'"'},
    {"raquo", true, u'"'},        {"copy", true, u'\u24B8'},  {"sbquo", true, u','},
    {"bull", true, u'\u2022'},    {"acute", true, u'\u00B4'}, {"Auml", false, u'\u00C4'},
    {"auml", false, u'\u00E4'},   {"Ouml", false, u'\u00D6'}, {"ouml", false, u'\u00F6'},
    {"Uuml", false, u'\u00DC'},   {"uuml", false, u'\u00FC'}, {"Otilde", false, u'\u00D5'},
    {"otilde", false, u'\u00F5'},
};

constexpr uint64_t kMaxCodePoint = 0x10FFFF;

bool IsUtf8(uint64_t code_page) {
  return platform::ResolveCodePage(code_page) == platform::kCodePageUtf8;
}

// One UTF-16 unit in the code page; nothing when the conversion fails.
uint64_t ConvertUnit(uint64_t code_page, char16_t unit, char* out) {
  return platform::WideToMultiByte(code_page, &unit, 1, out, kHtmlEntityMaxBytes);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits after "#" or "#x"; values wrap past 2^64 like every number parser
// of the server, which only matters for the range check below.
int ParseNumber(const char* digits, bool hex, uint64_t* value) {
  if (*digits == 0) return 13;
  uint64_t v = 0;
  for (const char* p = digits; *p != 0; ++p) {
    int d = hex ? HexDigit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (d < 0) return 13;
    uint64_t next = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    v = next < v ? UINT64_MAX : next;  // saturates: any huge number is out of range
  }
  *value = v;
  return 0;
}

bool IsSurrogate(uint64_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// A reference to no character (0, a surrogate, beyond Unicode) would
// otherwise vanish or give ill-formed UTF-8; it becomes U+FFFD, which a
// single-byte code page writes as its default character.
uint64_t ReplacementToBytes(uint64_t code_page, char* out) {
  return ConvertUnit(code_page, u'\uFFFD', out);
}

uint64_t NumberToBytes(uint64_t code_page, uint64_t value, char* out) {
  if (value == 0 || IsSurrogate(value)) return ReplacementToBytes(code_page, out);
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (IsUtf8(code_page)) {
    if (value > kMaxCodePoint) return ReplacementToBytes(code_page, out);
    return static_cast<uint64_t>(
        Utf8EncodeChar(out, static_cast<uint32_t>(value), kHtmlEntityMaxBytes));
  }
  if (value <= 0xFF) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  const auto unit = static_cast<char16_t>(value & 0xFFFF);
  if (IsSurrogate(unit)) return ReplacementToBytes(code_page, out);
  return unit == 0 ? 0 : ConvertUnit(code_page, unit, out);
}

}  // namespace

int LookupHtmlEntity(uint64_t code_page, const char* name, char* out, uint64_t* length) {
  *length = 0;
  if (name[0] == '#') {
    const bool hex = name[1] == 'x';
    uint64_t value = 0;
    if (int status = ParseNumber(name + (hex ? 2 : 1), hex, &value)) return status;
    *length = NumberToBytes(code_page, value, out);
    return 0;
  }
  for (const NamedEntity& entity : kNamedEntities) {
    const bool equal =
        entity.ignore_case ? strcasecmp(name, entity.name) == 0 : strcmp(name, entity.name) == 0;
    if (!equal) continue;
    if (entity.character < 0x80) {
      out[0] = static_cast<char>(entity.character);
      *length = 1;
    } else {
      *length = ConvertUnit(code_page, entity.character, out);
    }
    return 0;
  }
  return 3;
}
