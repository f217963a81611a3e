// The "filename" style MIME header parameter of the client API's large-field
// replies. The mail services own the full encoder; until they install theirs,
// the hook holds the plain rule: name="value" for printable ASCII, else
// name*=utf-8'' and the percent-encoded UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

using EncodeRfc2231ValueFn = std::string (*)(std::string_view name, std::string_view value);

// Never null; SetEncodeRfc2231Value(nullptr) restores the built-in rule.
EncodeRfc2231ValueFn GetEncodeRfc2231Value();
void SetEncodeRfc2231Value(EncodeRfc2231ValueFn fn);

std::string EncodeRfc2231Value(std::string_view name, std::string_view value);
