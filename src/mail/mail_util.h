// Small helpers the mail code shares: a prefix test without case, a BmStr
// from bytes, and the argument and switch handling of the mail script
// classes' member tables.
#pragma once

#include <strings.h>

#include <cstdint>
#include <string_view>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "script/js_environment.h"

// Whether text begins with prefix, ASCII letters compared without case.
inline bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The bytes as a BmStr; empty text (or a failed allocation) gives an empty
// string that holds no memory.
inline BmStr BytesStr(std::string_view bytes) {
  BmStr out;
  if (!bytes.empty()) (void)out.AssignBytes(bytes.data(), bytes.size());  // empty on failure
  return out;
}

// Fewer than count arguments (or none at all).
inline bool MissingArgs(const JsArgList* args, uint64_t count) {
  return args == nullptr || args->count < count;
}

// A boolean property's setter: the value as a switch, *target unchanged
// when it does not convert.
[[nodiscard]] inline int SetBoolProperty(const BmVariant* value, bool* target) {
  bool on = false;
  if (int status = value->ToBool(&on)) return status;
  *target = on;
  return 0;
}
