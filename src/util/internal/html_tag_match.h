// Matching the current tag of an HtmlTagReader by name, without regard to
// case, for the routines that rewrite HTML.
#pragma once

#include <initializer_list>

#include "base/char_tables.h"
#include "util/html_tag_reader.h"

inline bool TagIs(const HtmlTagReader& reader, const char* name) {
  return StrCompareNoCase(reader.TagName, name) == 0;
}

inline bool TagIsOneOf(const HtmlTagReader& reader, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (TagIs(reader, name)) return true;
  }
  return false;
}
