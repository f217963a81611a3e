// The walk over the child tags of an element in a form file.
#pragma once

#include <string>

#include "util/xm_tag_reader.h"

// With the reader on a start tag that has content: hands each tag up to the
// matching end tag to handle(tag name), which leaves the reader on the next
// token and returns a status; stops at the first failure. Then reads past
// the end tag (with lenient_end, a failure to read on counts as 0). 13 for
// an end tag of another name.
template <typename Handler>
int ReadChildTagsUntilEnd(XmTagReader* reader, bool lenient_end, Handler handle) {
  const std::string own_tag = reader->TagName;
  int status = reader->NextToken();
  while (status == 0) {
    const char* tag = reader->TagName;
    if (tag[0] == '/') {
      if (own_tag != tag + 1) return 13;
      status = reader->NextToken();
      return lenient_end ? 0 : status;
    }
    status = handle(tag);
  }
  return status;
}
