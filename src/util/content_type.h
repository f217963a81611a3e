// Content types by file suffix, and the suffix a file of a content type is
// given. The tables are fixed in the program; BmUrl::GetStdContentType
// (bm_url.h) looks a URL's path up.
#pragma once

#include "base/bm_str.h"

// The content type for the end of a path, A-Z read as a-z; empty when no
// suffix of the table ends the path.
BmStr ContentTypeForPath(const BmStr& path);
// The suffix for a content type (exact bytes); a text beginning with '.'
// comes back unchanged; empty for any other type.
BmStr ContentTypeToSuffix(const BmStr& type);
// A text with a '/' that does not begin with '.' is already a content type
// and comes back unchanged; anything else is read as a file name or suffix.
BmStr NormalizeContentType(const BmStr& text);
