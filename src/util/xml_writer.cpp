/*
 * Turns values into XML text and reads a few of them back. The block writers send their output
 * through PutXmlBytes, which leaves a failure in the block's status instead of returning it, so
 * the caller checks the block once at the end. The other functions build strings: escaped text,
 * integers and date-times, with small parsers and checks beside them. Three process-wide flags
 * change the results, so they need to be set before the output they should affect.
 */
#include "util/xml_writer.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "util/global_settings.h"

// Read only by ApplyForceDecimal, which then rewrites values that have their top bit set.
bool ForceDecimal = false;
// Makes FormatXmlDateTime end each written time with "+00:00", whatever zone the value has.
bool XmlLegacyTimeZone = false;
// Keeps the carriage return of a CR LF pair as a reference when text is escaped with its line
// ends; the attribute rules ignore it.
bool ObjectModelMode = false;

namespace {

// A failed write stays recorded in the block until its owner looks, so a
// writer that goes on after a failure cannot hide it.
void PutXmlBytes(BmBlock* block, const void* bytes, uint64_t n) {
  uint64_t count = 0;
  // A successful write leaves an earlier failure in place, while a later failure replaces it.
  if (int status = block->Write(bytes, n, &count)) block->status = status;
}

void PutXmlText(BmBlock* block, const char* text) { PutXmlBytes(block, text, strlen(text)); }

// The replacement of a byte for the two zero-terminated escapers, or null
// when the byte stays. attr selects the attribute rules.
const char* EscapeForText(const char* p, bool escape_line_ends, bool attr) {
  // An empty replacement drops the byte, whereas null keeps it. Looking at p[1] stays inside the
  // text, because the byte after a carriage return is at worst the closing zero.
  switch (*p) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return attr ? nullptr : "&gt;";
    case '"':
      return attr ? "&quot;" : nullptr;
    case '\t':
      return "&#09;";
    case '\n':
      return attr || escape_line_ends ? "&#10;" : nullptr;
    case '\r':
      if (attr) return p[1] == '\n' ? "" : "&#13;";
      if (!escape_line_ends) return nullptr;
      return p[1] == '\n' && !ObjectModelMode ? "" : "&#13;";
    default:
      return nullptr;
  }
}

BmStr EscapeZeroTerminated(const char* text, bool escape_line_ends, bool attr) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    const char* replacement = EscapeForText(p, escape_line_ends, attr);
    if (replacement != nullptr) {
      out += replacement;
    } else {
      out += *p;
    }
  }
  return ToStr(out);
}

bool IsXmlNameStartByte(uint8_t c) {
  return IsLatinByte(c) || c == '_' || c == ':' || c == 0xA8 || c == 0xB8 || c >= 0xC0;
}

bool IsXmlNameByte(uint8_t c) {
  return IsXmlNameStartByte(c) || IsDigitByte(c) || c == '-' || c == '.';
}

void AppendTwoDigits(std::string* out, int value) {
  out->push_back(static_cast<char>('0' + value / 10 % 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A null setting counts as off and is not passed on.
bool IsXmlSwitchOn(const char* setting_value) {
  return setting_value != nullptr && IsSwitchValueOn(setting_value);
}

void WriteXmlDeclaration(BmBlock* block) {
  PutXmlText(block, "<?xml version=\"1.0\"");
  // Without a charset name the encoding is left out, and an XML reader then falls back on its own
  // detection, UTF-8 by default.
  if (!ProcessCharsetName.IsEmpty()) {
    PutXmlText(block, " encoding=\"");
    PutXmlBytes(block, ProcessCharsetName.data, ProcessCharsetName.length);
    PutXmlText(block, "\"");
  }
  PutXmlText(block, "?>\r\n");
}

// The tag is written as it stands, so it has to be a valid name already. Line ends in the text
// become references, which keeps the element on one line.
void WriteXmlTextElement(BmBlock* block, const char* tag, const BmStr& text) {
  PutXmlText(block, "<");
  PutXmlText(block, tag);
  PutXmlText(block, ">");
  XmlEscapeTextToBlock(text, block, true);
  PutXmlText(block, "</");
  PutXmlText(block, tag);
  PutXmlText(block, ">\r\n");
}

void WriteXmlIndent(BmBlock* block, uint64_t count, const XmlWriteOptions& options) {
  if (!options.Indent) return;
  static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  constexpr uint64_t kRun = sizeof kTabs - 1;
  // The loop stops at 16 or fewer, leaving the rest to the last write: a count of 40 gives 16, 16
  // and 8 tabs.
  for (; count > kRun; count -= kRun) PutXmlBytes(block, kTabs, kRun);
  PutXmlBytes(block, kTabs, count);
}

void XmlEscapeTextToBlock(const BmStr& text, BmBlock* block, bool escape_line_ends) {
  const uint64_t n = text.length;
  if (n == 0) return;
  // Room for the usual growth, taken only when the block lacks it: reserving
  // exactly for every small value would reallocate on each element.
  const uint64_t wanted = n + n / 10;
  if (block->capacity - block->size < wanted) {
    if (int status = block->Reserve(wanted < 8192 ? 8192 : wanted)) block->status = status;
  }
  // In this mode a high byte is written as its own number, 0xE9 as "&#233;". In UTF-8 mode it must
  // pass unchanged, since it is only part of a character.
  const bool numeric_high = ProcessLanguage == Language::kEnglish && !Utf8Mode;
  const char* p = text.data;
  uint64_t run = 0;  // start of the pending unchanged bytes
  char number[8];
  for (uint64_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    const char* replacement = nullptr;
    uint64_t replacement_length = 0;
    if (c == '&') {
      replacement = "&amp;";
    } else if (c == '<') {
      replacement = "&lt;";
    } else if (c == '>') {
      replacement = "&gt;";
    } else if (c == '\t') {
      replacement = "&#9;";
    } else if (c == '\n') {
      if (!escape_line_ends) continue;
      replacement = "&#10;";
    } else if (c == '\r') {
      if (!escape_line_ends) continue;
      // "a", CR, LF, "b" becomes "a&#10;b", while a lone CR becomes "&#13;". The length test comes
      // first so that a CR in last place does not read past the text.
      replacement = i + 1 < n && p[i + 1] == '\n' && !ObjectModelMode ? "" : "&#13;";
    } else if (c < 0x20) {
      // XML 1.0 forbids the remaining control characters even as references, so they are dropped.
      replacement = "";
    } else if (c >= 0x80 && numeric_high) {
      replacement_length =
          static_cast<uint64_t>(snprintf(number, sizeof number, "&#%u;", static_cast<unsigned>(c)));
      replacement = number;
    } else {
      continue;
    }
    // Unchanged bytes go out before the replacement to keep the order. For "a<b" this writes "a",
    // then "&lt;", and run moves to 2; the write after the loop adds "b".
    if (i > run) PutXmlBytes(block, p + run, i - run);
    // Zero means not measured yet; only the numeric branch sets a length. An empty replacement
    // stays at zero and writes nothing.
    if (replacement_length == 0) replacement_length = strlen(replacement);
    if (replacement_length != 0) PutXmlBytes(block, replacement, replacement_length);
    run = i + 1;
  }
  if (n > run) PutXmlBytes(block, p + run, n - run);
}

BmStr XmlEscapeText(const char* text, bool escape_line_ends) {
  return EscapeZeroTerminated(text, escape_line_ends, false);
}

BmStr XmlEscapeAttrValue(const char* text) { return EscapeZeroTerminated(text, true, true); }

// Works by length, so a zero byte inside the value is dropped like other control characters
// instead of ending it. Unlike XmlEscapeAttrValue, it writes both halves of a CR LF pair as
// references.
void XmlEscapeAttrValueToBlock(const BmStr& value, BmBlock* block) {
  const char* p = value.data;
  uint64_t run = 0;
  for (uint64_t i = 0; i < value.length; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    const char* replacement;
    switch (c) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      case '\t':
        replacement = "&#9;";
        break;
      case '\n':
        replacement = "&#10;";
        break;
      case '\r':
        replacement = "&#13;";
        break;
      default:
        if (c >= 0x20) continue;
        replacement = "";
        break;
    }
    if (i > run) PutXmlBytes(block, p + run, i - run);
    PutXmlText(block, replacement);
    run = i + 1;
  }
  if (value.length > run) PutXmlBytes(block, p + run, value.length - run);
}

void WriteXmlCData(const char* text, BmBlock* block) {
  PutXmlText(block, "<![CDATA[");
  const char* p = text;
  // "]]>" cannot stand inside a section: the section is closed after "]]"
  // and a new one starts with ">", so a reader joins the two back.
  for (const char* end = strstr(p, "]]>"); end != nullptr; end = strstr(p, "]]>")) {
    PutXmlBytes(block, p, static_cast<uint64_t>(end - p) + 2);
    PutXmlText(block, "]]><![CDATA[");
    // The next search starts at the ">", so the same terminator is not found twice. For "a]]>b"
    // the first section holds "a]]" and the second ">b".
    p = end + 2;
  }
  PutXmlText(block, p);
  PutXmlText(block, "]]>");
}

BmStr FormatXmlInteger(uint64_t value, int mode) {
  // Mode 0 gives hexadecimal and mode 1 decimal; any other mode picks by size, so 4294967295 is
  // decimal and 4294967296 hexadecimal.
  const bool hex = mode == 0 || (mode != 1 && value > 0xFFFFFFFFu);
  if (!hex) return FormatUInt(value);
  return StrConcatText("0x", FormatHex64(value));
}

BmStr FormatXmlDateTime(DateTime value, int time_mode, int zone_mode) {
  std::string out = std::to_string(value.year);
  out += '-';
  AppendTwoDigits(&out, value.month);
  out += '-';
  AppendTwoDigits(&out, value.day);
  // Time mode 0 writes a time even for a bare date, as midnight; 1 leaves it out; other modes
  // write it only when the value has one. A zone follows only a written time.
  const bool write_time = time_mode == 0 || (time_mode != 1 && value.HasTime());
  if (!write_time) return ToStr(out);
  if (value.HasTime()) {
    out += 'T';
    AppendTwoDigits(&out, value.hour);
    out += ':';
    // A value may have an hour but no minute or second; the missing part is written as 00.
    AppendTwoDigits(&out, value.minute == DateTime::kNoTime ? 0 : value.minute);
    out += ':';
    AppendTwoDigits(&out, value.second == DateTime::kNoTime ? 0 : value.second);
  } else {
    out += "T00:00:00";
  }
  if (XmlLegacyTimeZone) {
    out += "+00:00";
  } else if (zone_mode != 1) {
    // An explicit zone is written unless the mode is 1. A local one is resolved to an offset only
    // in mode 0, and other modes leave it out.
    const int zone = value.Zone();
    if (zone != DateTime::kLocalZone) {
      out.append(FormatZoneOffset(zone).Text());
    } else if (zone_mode == 0) {
      out.append(FormatZoneOffset(ResolveLocalZone()).Text());
    }
  }
  return ToStr(out);
}

// Needs a non-null, zero-terminated text. "a-1" passes, but "1a" fails because a digit cannot come
// first.
bool IsValidXmlName(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  if (!IsXmlNameStartByte(*p)) return false;
  for (++p; *p != 0; ++p) {
    if (!IsXmlNameByte(*p)) return false;
  }
  return true;
}

// Only a lower-case "0x" selects hexadecimal; its digits may be either case. "0x1F" gives 1, then
// 1 * 16 + 15 = 31. A bare "0x" or a bad digit returns 13 and leaves *value untouched.
int ParseXmlIntegerText(const BmStr& text, uint64_t* value) {
  if (text.length < 2 || text.data[0] != '0' || text.data[1] != 'x') {
    return ParseUInt64(text, value);
  }
  if (text.length == 2) return 13;
  uint64_t v = 0;
  for (uint64_t i = 2; i < text.length; ++i) {
    const int digit = HexValue(text.data[i]);
    if (digit < 0) return 13;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = ApplyForceDecimal(v);
  return 0;
}

// Values below 2^63 pass unchanged, as does everything while the flag is off. Otherwise
// 0xAAAAAAAA00000005 becomes 0x100000005, and 0x8000000000000007 loses its top bit and becomes 7.
uint64_t ApplyForceDecimal(uint64_t value) {
  if (!ForceDecimal || (value >> 63) == 0) return value;
  return (value >> 32) == 0xAAAAAAAAu ? 0x100000000u + (value & 0xFFFFFFFFu)
                                      : value & ~(uint64_t{1} << 63);
}
