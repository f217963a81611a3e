#include "elements/xml_char_rule.h"

#include <string>

#include "base/runtime_hooks.h"

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

bool AllowedControl(uint8_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// The length of the well-formed UTF-8 character at p (n bytes left), or 0:
// strict forms only (no overlong forms, surrogates or values past
// U+10FFFF). *xml tells whether XML carries it (not U+FFFE or U+FFFF, no
// control but tab and line ends): a character XML cannot carry is still
// one character, replaced once.
uint64_t Utf8CharLength(const uint8_t* p, uint64_t n, bool* xml) {
  const uint8_t b = p[0];
  *xml = false;
  if (b < 0x80) {
    *xml = b >= 0x20 || AllowedControl(b);
    return 1;
  }
  uint64_t need = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if ((b & 0xE0) == 0xC0) {
    need = 2, value = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3, value = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4, value = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (need > n) return 0;
  for (uint64_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  *xml = value != 0xFFFE && value != 0xFFFF;
  return need;
}

// The bytes of the next character at p and whether XML carries it; a byte
// that starts no well-formed character counts alone.
uint64_t NextChar(const uint8_t* p, uint64_t n, bool* ok) {
  if (!Utf8Mode) {
    *ok = p[0] >= 0x20 || AllowedControl(p[0]);
    return 1;
  }
  const uint64_t length = Utf8CharLength(p, n, ok);
  return length != 0 ? length : 1;
}

}  // namespace

bool HasNonXmlChars(const BmStr& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.Text());
  for (uint64_t i = 0; i < text.length;) {
    // The common case, plain printable ASCII, without the decoder.
    if (p[i] >= 0x20 && p[i] < 0x80) {
      ++i;
      continue;
    }
    bool ok = false;
    i += NextChar(p + i, text.length - i, &ok);
    if (!ok) return true;
  }
  return false;
}

BmStr ReplaceNonXmlChars(const BmStr& text, uint64_t* replaced) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.Text());
  std::string out;
  out.reserve(text.length + 8);
  *replaced = 0;
  for (uint64_t i = 0; i < text.length;) {
    bool ok = false;
    const uint64_t length = NextChar(p + i, text.length - i, &ok);
    if (ok) {
      out.append(reinterpret_cast<const char*>(p + i), length);
    } else {
      out += Utf8Mode ? kReplacementUtf8 : "?";
      ++*replaced;
    }
    i += length;
  }
  BmStr result;
  (void)result.AssignBytes(out.data(), out.size());  // out of memory: the empty text is written
  return result;
}

const BmStr& XmlSafeText(const BmStr& text, const char* name, BmStr* replaced_copy) {
  if (!HasNonXmlChars(text)) return text;
  uint64_t replaced = 0;
  *replaced_copy = ReplaceNonXmlChars(text, &replaced);
  const std::string line = "XML output: " + std::to_string(replaced) +
                           " characters XML cannot carry replaced in " + name;
  WriteLogLine("", line.c_str(), 255);
  return *replaced_copy;
}
