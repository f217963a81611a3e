// Flags in the tags of form files: on for the value "1".
#pragma once

#include <cstring>

#include "util/xm_tag_reader.h"

inline bool AttrIsOne(const XmTagAttr* attr) {
  return attr != nullptr && strcmp(attr->value.Text(), "1") == 0;
}

inline bool AttrFlagOn(XmTagReader* reader, const char* name) {
  return AttrIsOne(reader->FindAttr(name));
}
