#include "script/script_string_escape.h"

#include <new>
#include <string>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of "uXXXX" at raw[i] (i on the 'u'), or -1.
int32_t ReadUnicodeEscape(const char* raw, uint64_t n, uint64_t i) {
  if (i + 4 >= n || raw[i] != 'u') return -1;
  int32_t unit = 0;
  for (uint64_t k = 1; k <= 4; ++k) {
    int d = HexDigit(raw[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

BmStr ToStr(const std::string& s) {
  BmStr out;
  (void)out.AssignBytes(s.data(), s.size());  // an empty result on exhausted memory
  return out;
}

}  // namespace

namespace {

BmStr Unescape(const char* raw, uint64_t n, bool json) try {
  std::string out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    char c = raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == n) break;  // a trailing backslash is dropped
    c = raw[i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b':
        out.push_back(json ? '\b' : 'b');
        break;
      case 'f':
        out.push_back(json ? '\f' : 'f');
        break;
      case 'u': {
        int32_t unit = ReadUnicodeEscape(raw, n, i);
        if (unit < 0) {
          out.push_back('u');
          break;
        }
        i += 4;
        if (unit == 0 && json) {
          out.push_back('\0');  // FromWide would end the text there
          break;
        }
        char16_t wide[3] = {static_cast<char16_t>(unit), 0, 0};
        // A high surrogate escape followed by a low surrogate escape is one
        // character; converting the halves one by one would lose it.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < n && raw[i + 1] == '\\') {
          int32_t low = ReadUnicodeEscape(raw, n, i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            wide[1] = static_cast<char16_t>(low);
            i += 6;
          }
        }
        BmStr narrow = BmStr::FromWide(wide);
        out.append(narrow.Text(), narrow.length);
        break;
      }
      default: out.push_back(c); break;
    }
  }
  return ToStr(out);
} catch (const std::bad_alloc&) {
  return BmStr();  // out of memory: an empty text, as for a failed copy
}

}  // namespace

BmStr UnescapeScriptString(const char* raw, uint64_t n) { return Unescape(raw, n, false); }

BmStr UnescapeJsonString(const char* raw, uint64_t n) { return Unescape(raw, n, true); }

BmStr EscapeScriptString(const BmStr& text, char quote) try {
  const bool escape_quote = quote == '"' || quote == '\'';
  std::string out;
  out.reserve(text.length + 8);
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (escape_quote && c == quote) out.push_back('\\');
        out.push_back(c);
    }
  }
  return ToStr(out);
}
 catch (const std::bad_alloc&) {
  return BmStr();
}
