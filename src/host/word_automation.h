// Word driven through automation as a local server.
//
// Only the start-up and the heading-style name are here so far; the
// document conversions (to and from compound HTML, plain text, printing)
// need the compound-HTML layer and are not built yet.
#pragma once

#include "base/bm_str.h"
#include "platform/ole_interfaces.h"

// Starts a new Word ("Word.Application", local server) with one reference
// for the caller. A missing Word raises "MS Word is not installed", one
// that does not start "Unable to start MS Word application instance", each
// with the system's error inside; 8.
[[nodiscard]] int StartWordApplication(IDispatch** out);

// "Заголовок" (code page 1251 bytes in the process code page) when Word
// knows the style "Заголовок 1", else "Heading". Worked out once per
// process, even when several threads ask first at the same time.
BmStr GetWordHeadingStyleName();
