// How the file functions read their arguments: the caller's restriction
// and count first, then a path given as a URL, as a URL or a path, or as a
// plain path, and the application's path rule.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "builtins/builtin_constructors.h"

class BmUrl;

// 21 for a restricted caller, then 16 with fewer than count arguments.
[[nodiscard]] int CheckFileCall(JsArgList* args, JsEnvironment* env, uint32_t count);
// Argument index parsed as a URL against the calling script's URL.
[[nodiscard]] int UrlArg(JsArgList* args, uint32_t index, const JsSourcePos& caller, BmUrl* url);
// Argument index as a URL mapped to its file path.
[[nodiscard]] int UrlPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller,
                             BmStr* path);
// Argument index as a URL mapped to its file path; a "file" URL must pass
// the path rule, other schemes answer for themselves.
[[nodiscard]] int CheckedUrlPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller,
                                    BmStr* path);
// The path rule for a "file" URL; 0 for any other scheme.
[[nodiscard]] int CheckFileUrl(const BmUrl& url);
// Argument index as a path (a text with a leading '/') or a URL.
[[nodiscard]] int UrlOrPathArg(JsArgList* args, uint32_t index, const JsSourcePos& caller,
                               BmStr* path);
// Argument index as a plain path.
BmStr PathArg(JsArgList* args, uint32_t index);
// Argument index as a path that must pass the path rule.
[[nodiscard]] int AllowedPathArg(JsArgList* args, uint32_t index, BmStr* path);
