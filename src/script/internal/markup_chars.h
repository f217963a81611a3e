// Characters of the markup that the code pages read.
#pragma once

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
