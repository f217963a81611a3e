// Text that the system hands over (environment values, file names, console
// output of children) is UTF-8 on this platform; these convert it to and
// from the process code page. In UTF-8 mode both are copies.
#pragma once

#include <cstddef>
#include <string>

#include "base/bm_str.h"

BmStr SystemToProcessText(const char* bytes, size_t n);
inline BmStr SystemToProcessText(const std::string& text) {
  return SystemToProcessText(text.data(), text.size());
}
std::string ProcessToSystemText(const char* text);

// A path for the system: converted, each '\\' read as '/'.
std::string ProcessPathToSystem(const char* path);
