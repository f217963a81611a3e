// The request line read strictly, as RFC 9112 asks of a server: exactly
// three tokens between single blanks, an upper-case method of bounded
// length, HTTP/1.0 or HTTP/1.1, and a target in origin form (or absolute
// form, whose authority then names the host). Anything a proxy in front
// could read another way is refused instead of guessed at.
#pragma once

#include <string>

#include "base/bm_str.h"

struct RequestLine {
  std::string method;
  std::string target;     // origin form: begins with '/'
  std::string authority;  // the host of an absolute-form target, else empty
  bool secure = false;    // an absolute-form target's scheme is https
  int minorVersion = 1;
};

// The longest target answered; a longer one gets 414.
inline constexpr size_t kMaxRequestTarget = 8192;

// 0, or the HTTP status that refuses the line: 400 malformed, 414 target
// too long, 505 another HTTP version.
[[nodiscard]] int ParseRequestLine(const BmStr& line, RequestLine* out);

// The methods this server serves; others are answered 501 and TRACE and
// CONNECT (which no application here needs and TRACE would echo
// credentials) 405.
bool IsServedMethod(const std::string& method);
bool IsRefusedMethod(const std::string& method);
