// The texts that travel in URLs, query strings, form posts, configuration
// blocks and header values: percent-encoding, query strings, a multipart
// form body, Base64, Name: value blocks, name=value lists and encoded
// header words. Native functions (js_environment.h); none touches a file.
#pragma once

#include "builtins/builtin_constructors.h"

TARVO_BUILTIN(UrlEncodeFunction);
TARVO_BUILTIN(UrlEncode16Function);
TARVO_BUILTIN(UrlDecodeFunction);
TARVO_BUILTIN(UrlDecode16Function);
TARVO_BUILTIN(UrlEncodeQueryFunction);
TARVO_BUILTIN(UrlEncodeQueryExtFunction);
TARVO_BUILTIN(MultipartFormEncodeFunction);
TARVO_BUILTIN(Base64EncodeFunction);
TARVO_BUILTIN(Base64DecodeFunction);
// Member names come from data: ParseConfig and ParseHeaderPairs keep new
// names only within the process's limit ("DATA-NAMES-LIMIT").
TARVO_BUILTIN(ParseConfigFunction);
TARVO_BUILTIN(ParseHeaderPairsFunction);
TARVO_BUILTIN(EncodeMimeHeaderValueFunction);
