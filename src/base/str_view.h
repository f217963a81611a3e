// A BmStr seen as a std::string_view, for the standard library's string
// functions; kept apart from bm_str.h so that its users need not include
// <string_view>.
#pragma once

#include <string_view>

#include "base/bm_str.h"

inline std::string_view StrView(const BmStr& text) { return {text.Text(), text.length}; }
