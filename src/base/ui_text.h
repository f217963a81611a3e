// Localised UI texts, as far as the base runtime needs them.
//
// The texts live in the application's UI-text document, far above this
// folder; the lookup reaches it through the runtime hook `get_ui_text`.
#pragma once

#include "base/bm_str.h"

// The UI text of a dotted identifier. Without UI texts loaded (no hook) the
// default text, even when it is empty. With UI texts loaded, a missing
// identifier gives the default, or the identifier itself when the default is
// empty.
BmStr GetUiText(const char* identifier, const char* default_text);
