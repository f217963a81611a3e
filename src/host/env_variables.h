// Environment variables of the process, in the process code page.
//
// Stands in for the system's environment functions over getenv/setenv.
// Changing the environment while another thread reads it is not safe on
// this platform: set variables at start-up, before threads run.
#pragma once

#include "base/bm_str.h"

// The variable's value; "" when it is not set.
BmStr GetEnvVariable(const char* name);

// 0, or 22 when the system refuses (an empty name or one holding '=').
[[nodiscard]] int SetEnvVariable(const char* name, const char* value);

// Replaces every %NAME% reference to a set variable by its value; references
// to unset variables and a lone '%' stay as written.
void ExpandEnvStrings(BmStr* text);
