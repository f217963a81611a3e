// The search condition of an MS SQL CONTAINS predicate for a user's search
// text; the caller writes the predicate around it and doubles its single
// quotes when it stands in a string literal.
#pragma once

#include "base/bm_str.h"

// Words joined by " & " or " | " (the words and, or, & and | switch the
// connector, case aside); a plain word t becomes
// (FORMSOF(INFLECTIONAL,"t")|"t*"), a word with "*" is quoted, a quoted
// phrase stands as written. Two blanks in a row make an empty term; a text
// without pieces comes back unchanged. Never fails.
BmStr BuildSqlFtCondition(const BmStr& text);
