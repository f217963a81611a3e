/*
 * Formats a header parameter through a replaceable function pointer. EncodeRfc2231Value calls
 * whatever g_encode holds, which is BuiltInEncode until another function is set; null puts the
 * built-in back, so the call needs no check.
 */
#include "clientapi/client_api_rfc2231.h"

namespace {

// Bytes that may stand bare in an RFC 2231 extended value (attr-char).
bool IsAttrChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// A single byte above 127 switches the whole value to the extended form. The value a"b becomes
// name="a\"b", while the bytes C3 A9 20 62 become name*=utf-8''%C3%A9%20b, where the space is
// encoded too.
std::string BuiltInEncode(std::string_view name, std::string_view value) {
  bool plain = true;
  for (unsigned char c : value) {
    if (c < 32 || c > 127) {
      plain = false;
      break;
    }
  }
  std::string out(name);
  if (plain) {
    // A quote or backslash would end the quoted string early.
    out += "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
    return out;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out += "*=utf-8''";
  for (unsigned char c : value) {
    if (IsAttrChar(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The byte is unsigned, so both indexes stay within 0 to 15.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

EncodeRfc2231ValueFn g_encode = &BuiltInEncode;

}  // namespace

EncodeRfc2231ValueFn GetEncodeRfc2231Value() { return g_encode; }

void SetEncodeRfc2231Value(EncodeRfc2231ValueFn fn) {
  g_encode = fn != nullptr ? fn : &BuiltInEncode;
}

std::string EncodeRfc2231Value(std::string_view name, std::string_view value) {
  return g_encode(name, value);
}
