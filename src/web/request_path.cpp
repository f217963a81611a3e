/*
 * Rewrites a path in two passes: NormaliseBytes brings each byte and escape to one spelling, then
 * CanonicalizeRequestPath cuts the result at '/' and resolves the segments. The order matters,
 * because "%2e%2e" has to become ".." before segments are compared. Decoding happens once only:
 * "%2541" stays "%2541" and does not turn into "A". A refusal raises the error and leaves the
 * caller's output untouched.
 */
#include "web/request_path.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/raise_error.h"

namespace {

bool IsLiteralPathByte(unsigned char c) {
  // strchr also finds the terminating zero of its text, so without the c != 0 test a NUL would
  // count as literal.
  return isalnum(c) || (c != 0 && strchr("-._~!$&'()*+,;=@", c) != nullptr);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscape(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += '%';
  *out += kHex[c >> 4];
  *out += kHex[c & 15];
}

int Refuse(const char* why) {
  return RaiseError(StrConcatText("Request path refused: ", BmStr::FromText(why)));
}

// Escapes normalised, separators unchanged; the segments are resolved
// afterwards.
int NormaliseBytes(const char* p, uint64_t n, std::string* out) {
  for (uint64_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '%') {
      if (i + 2 < n && HexValue(p[i + 1]) >= 0 && HexValue(p[i + 2]) >= 0) {
        const auto byte = static_cast<unsigned char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
        if (byte == 0 || byte == '/' || byte == '\\') return Refuse("escaped separator or NUL");
        // "%41" becomes "A", while the byte of "%3a" is not literal and is written back as "%3A".
        if (IsLiteralPathByte(byte)) {
          *out += static_cast<char>(byte);
        } else {
          AppendEscape(out, byte);
        }
        i += 2;
        continue;
      }
      if (i + 5 < n && (p[i + 1] == 'u' || p[i + 1] == 'U') && HexValue(p[i + 2]) >= 0 &&
          HexValue(p[i + 3]) >= 0 && HexValue(p[i + 4]) >= 0 && HexValue(p[i + 5]) >= 0) {
        const int code = HexValue(p[i + 2]) << 12 | HexValue(p[i + 3]) << 8 |
                         HexValue(p[i + 4]) << 4 | HexValue(p[i + 5]);
        if (code < 0x80) return Refuse("%u escape of an ASCII character");
        *out += "%u";
        // "%u00e9" stays an escape and comes out as "%u00E9", with only its digits changed to
        // upper case.
        for (int k = 2; k <= 5; ++k) *out += static_cast<char>(toupper(p[i + k]));
        i += 5;
        continue;
      }
      *out += "%25";  // a lone '%' is itself
      continue;
    }
    if (c == '\\' || c < 0x20 || c == 0x7F) return Refuse("backslash or control byte");
    if (c == '/' || c == ':' || IsLiteralPathByte(c)) {
      *out += static_cast<char>(c);  // ':' stays for the reading's own refusal
    } else {
      AppendEscape(out, c);
    }
  }
  return 0;
}

}  // namespace

int CanonicalizeRequestPath(const BmStr& raw, BmStr* out) {
  if (raw.length == 0 || raw.data[0] != '/') return Refuse("not absolute");
  std::string text;
  if (int status = NormaliseBytes(raw.Text(), raw.length, &text)) return status;
  std::vector<std::string> segments;
  for (size_t start = 1; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    if (segment == "..") {
      // With nothing left to drop, ".." is ignored: "/a/../../b" gives "/b".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  const std::string last = text.substr(text.rfind('/') + 1);
  // A path ending in "." or ".." names a folder, so "/a/b/.." gives "/a/", just as "/a/b/../"
  // does.
  const bool trailing_slash = last.empty() || last == "." || last == "..";
  std::string path = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) path += '/';
    path += segments[i];
  }
  // With no segments the path is already "/"; another slash would make it "//".
  if (trailing_slash && !segments.empty()) path += '/';
  return out->AssignBytes(path.data(), path.size());
}
