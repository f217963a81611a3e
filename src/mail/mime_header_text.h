// Header texts between the application code page and their 7-bit forms:
// RFC 2047 encoded words for unstructured texts and display names, the
// RFC 2231 extended notation for parameter values.
//
// None of these fails. DecodeMimeHeaderText leaves "Unknown charset: " +
// name as the thread's current error for a charset it cannot convert and
// appends that word's bytes unconverted. Pure functions of their arguments
// and of the process code page and charset name (fixed at start-up).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bm_str.h"

// (EncodeMimeHeaderText in src/web and EncodeRfc2231Value in src/clientapi
// call these once InstallMail has set their hooks.)
// The text itself when it is empty or only ASCII letters, digits and
// "-./_"; otherwise one B word in the application charset, never split.
BmStr EncodeMimeHeaderWords(const BmStr& text);

// EncodeMimeHeaderWords for a header of a message: a result longer than
// kMaxUnfoldedWordLength (a name of thousands of characters) becomes B
// words of at most kFoldedWordBytes bytes each (whole characters in UTF-8),
// one a line after CRLF and a blank, so that no line passes RFC 5322's 998
// characters. Readers join the words again and drop the folds between them.
constexpr uint64_t kMaxUnfoldedWordLength = 900;
constexpr uint64_t kFoldedWordBytes = 45;
BmStr FoldMimeHeaderWords(const BmStr& text);

// name="value" for bytes 32..127 (a '"' or '\' inside escaped with '\', so
// the value cannot end early and forge parameters); otherwise
// name*=utf-8'' and the UTF-8 bytes percent-encoded (letters, digits and
// "_" kept).
std::string EncodeRfc2231Parameter(std::string_view name, std::string_view value);

// Encoded words (B or Q, the charsets of the table in the .cpp) decoded
// into the process code page. Text between words is kept, except blanks
// alone between two encoded words (RFC 2047); a malformed word keeps the
// rest of the text literally from its "=?". When
// no word was decoded and fallback is a known charset, the whole text is
// converted from it.
BmStr DecodeMimeHeaderText(const BmStr& text, std::string_view fallback);

// The extended form of parameter name in a header value (RFC 2231):
// name*=charset'lang'%XX..., or numbered pieces name*0, name*1* ... joined
// in order (at most kMaxRfc2231Pieces), percent-decoded where marked with
// "*" and converted from the charset into the process code page. Empty
// when the value has no such parameter. A plain name=value is left to
// GetHeaderParam.
constexpr int kMaxRfc2231Pieces = 64;
BmStr DecodeRfc2231Param(std::string_view header_value, std::string_view name);

// The Q encoding of a header word: "=XX" a byte, "_" a blank; an "=" not
// followed by two hex digits ends the result there.
BmStr DecodeMimeQuotedPrintable(const void* bytes, uint64_t length);
