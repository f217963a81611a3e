// Handing a file or URL to the desktop's opener.
//
// Stands in for the desktop shell's "perform a verb on a file": a server
// here has no desktop, so only opening is offered, through xdg-open when it
// is installed (found on PATH), started from an argument vector without a
// shell and without waiting. Not done: other verbs, parameters, show modes.
#pragma once

#include "base/bm_str.h"

// Opens file (a path or a URL) with the verb "open" or the empty (default)
// verb and empty parameters: 0 once xdg-open has been started. A path that
// does not exist answers 20 with FilePath = file. Another verb, parameters,
// or no xdg-open on PATH: "No application is associated with the specified
// file for this operation." (8). A failed start answers its mapped status.
[[nodiscard]] int ShellExecuteFile(const BmStr& verb, const BmStr& file, const BmStr& parameters);
