// What the evaluating functions share: the two parsers the code cache
// calls, the loading of code named by URL, and the handing on of the
// caller's thread object.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "builtins/code_cache.h"

class BmObject;
class BmUrl;
class JsEnvironment;
struct JsCodePageOptions;

// Plain script: the key of a text is its hash with seed 0.
CodeParser ScriptCodeParser();
// A code page under options (borrowed for the parse): the parser and the
// segment styles make up the key's seed.
CodeParser CodePageCodeParser(const JsCodePageOptions* options);

// Resolves url_text against the URL of the calling script, loads it and
// reads it whole; decode converts a text with a byte-order mark to the
// current code page. Data behind a file path answers 21 where file access
// is restricted and the path lies outside the allowed folders. The URL
// layer's status otherwise.
[[nodiscard]] int LoadCodeText(const BmStr& url_text, const JsSourcePos& caller, bool decode,
                               BmUrl* url, BmStr* text);

// Whether object's class name is exactly name.
bool IsObjectOfClass(BmObject* object, const char* name);

// Copies the caller's own ActiveThread variable into target when it has
// one. 0 or 5.
[[nodiscard]] int BindCallerThread(JsEnvironment* caller, JsEnvironment* target);

