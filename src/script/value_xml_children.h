// The walk over a value XML container's children, shared by the readers of
// the value XML table (js_value_xml.h).
#pragma once

#include <cstring>

#include "base/bm_str.h"
#include "util/xm_tag_reader.h"

inline bool IsValueXmlEndTag(const XmTagReader& reader, const BmStr& tag) {
  return reader.TagName[0] == '/' && strcmp(reader.TagName + 1, tag.Text()) == 0;
}

// With the reader on the container's open start tag (named tag): calls
// read_child with the reader on each child's start tag (read_child leaves
// it after the child), passing over text and comments, up to the
// container's end tag, where the reader stays. 13 for another end tag;
// the first failing status otherwise.
template <typename ReadChildFn>
[[nodiscard]] int ForEachValueXmlChild(XmTagReader* reader, const BmStr& tag,
                                       ReadChildFn read_child) {
  int status = reader->NextToken();
  while (status == 0) {
    if (!reader->IsTag()) {
      status = reader->NextToken();
    } else if (reader->TagName[0] == '/') {
      return IsValueXmlEndTag(*reader, tag) ? 0 : 13;
    } else {
      status = read_child();
    }
  }
  return status;
}
