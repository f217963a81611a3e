// The characters element XML can carry, and the one rule for those it
// cannot.
//
// XML 1.0 carries tab, line feed, carriage return and the characters from
// U+0020 on, except surrogates and U+FFFE/U+FFFF. In UTF-8 mode a value may
// still hold other control bytes or bytes that are no UTF-8 (from binary
// sources, old data or scripts). The writers replace each such byte, or
// malformed sequence, by U+FFFD (by '?' under a single-byte code page) and
// log the element: the output is always well-formed and reads back, and
// nothing is dropped without a word. Values are stored as set; only their
// XML text changes. Files written before, with such bytes dropped from text
// or raw inside CDATA, read as they always did.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// Whether text holds a character XML cannot carry (see above).
bool HasNonXmlChars(const BmStr& text);
// text with every such character replaced; *replaced counts them.
BmStr ReplaceNonXmlChars(const BmStr& text, uint64_t* replaced);
// The text the writers write for a value of the element or attribute named
// name: text itself when it is clean, else the replaced copy (kept in
// *replaced_copy), with one log line naming it and the count.
const BmStr& XmlSafeText(const BmStr& text, const char* name, BmStr* replaced_copy);
