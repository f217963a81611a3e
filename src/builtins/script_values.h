// Small steps the URL, encoding and data functions share: resolving a URL
// text against the calling script's URL, string results, and objects whose
// member names come from outside data.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"

class BmUrl;
class JsObject;

// text parsed against the URL of the calling script (the empty URL for
// code without a source); the parser's status (13 for a leading ':').
[[nodiscard]] int ResolveCallerUrl(const BmStr& text, const JsSourcePos& caller, BmUrl* url);

void SetStrResult(BmVariant* result, BmStr text);

// Appends a string member. The name is a data name: a new one is kept only
// within the process's limit of such names ("DATA-NAMES-LIMIT"), since
// member names are never removed. 0, 13 past the limit, or 5.
[[nodiscard]] int AddDataMember(JsObject* object, const BmStr& name, const BmStr& value);

class JsEnvironment;

// "SAFE-VALUE-LIMIT" (SafeValueLimitBytes, script/js_safe_budget.h): the
// most bytes one value that a restricted script builds may take. Every
// buffer a restricted run grows stops there by itself; a built-in that
// builds a value whose size grows with the product of its arguments (a
// replacement repeated per match, arrays joined or expanded, a count of
// new slots) also asks here before it builds, so that it fails before any
// work.
//
// The limit in bytes for env: UINT64_MAX when env is not restricted.
uint64_t SafeValueLimit(const JsEnvironment* env);
// 3 when env is restricted and bytes pass the limit, else 0.
[[nodiscard]] int CheckSafeValueSize(const JsEnvironment* env, uint64_t bytes);
// The same for count items of each bytes (a product that cannot wrap).
[[nodiscard]] int CheckSafeValueItems(const JsEnvironment* env, uint64_t count, uint64_t each);
