// URL texts built from parts, resolved against the calling script's URL,
// taken apart, stepped up and turned into file paths and back, and query
// parameters read into objects. Native functions (js_environment.h); none
// reads the data behind a URL.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(UrlFunction);
TARVO_BUILTIN(AbsoluteUrlFunction);
TARVO_BUILTIN(IsAbsoluteUrlStrFunction);
TARVO_BUILTIN(WebAppUrlFunction);
TARVO_BUILTIN(UrlAppendPathFunction);
TARVO_BUILTIN(UrlToFilePathFunction);
TARVO_BUILTIN(UrlToOptFilePathFunction);
TARVO_BUILTIN(FilePathToUrlFunction);
// UrlSchema, UrlHost, UrlPath and UrlParam: one part of the resolved URL.
TARVO_BUILTIN(UrlPartFunction);
TARVO_BUILTIN(UrlPathSuffixFunction);
TARVO_BUILTIN(ReplaceUrlPathSuffixFunction);
TARVO_BUILTIN(UrlParentFunction);
// Names come from outside data: a new one is kept only within the
// process's limit of such names ("DATA-NAMES-LIMIT").
TARVO_BUILTIN(UrlQueryFunction);
TARVO_BUILTIN(UrlQueryAltFunction);

