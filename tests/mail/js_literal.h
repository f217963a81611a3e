// Text as a single-quoted script string literal, for scripts that tests
// write into pages.
#pragma once

#include <string>

inline std::string JsLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\'' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "'";
}
