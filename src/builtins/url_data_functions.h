// Reading, writing and listing what a URL names, through the URL mappings
// and the scheme registry. Native functions (js_environment.h). Every one
// but UrlExists refuses a restricted caller (21) and, where the URL ends on
// the "file" scheme after its mappings, a path outside the folders a
// restricted application may reach (21).
#pragma once

#include "builtins/builtin_constructors.h"

class BmUrl;

// Whether the caller may read url (resolved already), as these functions
// decide it: 21 for a restricted caller (env's flag), and where the URL's
// mappings leave it on the "file" scheme, the path rule (CheckPathAllowed);
// 0 otherwise. Every reader of a URL on a script's behalf asks this.
[[nodiscard]] int CheckUrlReadAllowed(const JsEnvironment* env, const BmUrl& url);

TARVO_BUILTIN(UrlExistsFunction);
TARVO_BUILTIN(LoadUrlDataFunction);
TARVO_BUILTIN(LoadUrlTextFunction);
TARVO_BUILTIN(LoadUrlPlainTextFunction);
TARVO_BUILTIN(PutUrlDataFunction);
TARVO_BUILTIN(PutUrlTextFunction);
TARVO_BUILTIN(EnumerateUrlsFunction);
