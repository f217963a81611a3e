/*
 * Cuts a request line at its two blanks and checks the parts in a fixed order: method, version,
 * target length, target bytes. The first failure decides the status, so a line with both an
 * unsupported version and an overlong target gets 505, not 414. A target that does not begin with
 * '/' goes through SplitAbsoluteForm, which rewrites it to origin form. The output is filled along
 * the way, so its fields count only when 0 comes back.
 */
#include "web/request_line.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kMaxMethod = 20;

bool IsMethodChar(char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// Printable ASCII only: a NUL, a control byte or a byte above 0x7E in the
// target reads differently to every parser behind this one.
bool IsTargetChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// "http://authority/path?query" to "/path?query" and its authority.
int SplitAbsoluteForm(RequestLine* out) {
  const char* scheme = StartsWithNoCase(out->target, "http://")    ? "http://"
                       : StartsWithNoCase(out->target, "https://") ? "https://"
                                                                   : nullptr;
  if (scheme == nullptr) return 400;
  out->secure = scheme[4] == 's';
  const size_t start = strlen(scheme);
  size_t end = out->target.find_first_of("/?#", start);
  if (end == std::string::npos) end = out->target.size();
  if (end == start) return 400;
  out->authority = out->target.substr(start, end - start);
  std::string rest = out->target.substr(end);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  out->target = rest;
  return 0;
}

}  // namespace

int ParseRequestLine(const BmStr& line, RequestLine* out) {
  const std::string text(line.Text(), line.length);
  const size_t first = text.find(' ');
  if (first == std::string::npos) return 400;
  const size_t second = text.find(' ', first + 1);
  // Two blanks in a row between the tokens also fail here, since they make a third blank in the
  // line.
  if (second == std::string::npos || text.find(' ', second + 1) != std::string::npos) return 400;
  out->method = text.substr(0, first);
  out->target = text.substr(first + 1, second - first - 1);
  const std::string version = text.substr(second + 1);
  if (out->method.empty() || out->method.size() > kMaxMethod) return 400;
  for (char c : out->method) {
    if (!IsMethodChar(c)) return 400;
  }
  if (version == "HTTP/1.1") {
    out->minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    out->minorVersion = 0;
  } else if (version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && isdigit(version[5]) &&
             version[6] == '.' && isdigit(version[7])) {
    // Well-formed but another version, such as "HTTP/2.0"; "HTTP/2" is too short for the pattern
    // and gets 400.
    return 505;
  } else {
    return 400;
  }
  if (out->target.size() > kMaxRequestTarget) return 414;
  if (out->target.empty()) return 400;
  for (char c : out->target) {
    if (!IsTargetChar(c)) return 400;
  }
  if (out->target[0] != '/') return SplitAbsoluteForm(out);
  return 0;
}

bool IsServedMethod(const std::string& method) {
  static const char* const kServed[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
  for (const char* name : kServed) {
    if (method == name) return true;
  }
  return false;
}

bool IsRefusedMethod(const std::string& method) { return method == "TRACE" || method == "CONNECT"; }
