// Base64 (RFC 4648 alphabet) between streams, blocks and strings.
//
// The stream forms are TFile::EncodeBase64To and TFile::DecodeBase64To;
// BmStr::DecodeBase64 decodes a string's text.
//
// Encoding works in groups of 45 bytes, so with line breaks the text is
// lines of 60 characters, each ended by CR LF (the last one shorter and
// also ended); empty data gives no text. Decoding skips TAB, LF, CR and
// space and stops at the first other byte outside the alphabet ("="
// included), which stays unread in the source: padding is neither needed
// nor checked. A last group of a single character is invalid (13).
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The Base64 text of a byte range without line breaks; an empty string when
// encoding fails.
BmStr EncodeBase64(const void* data, uint64_t length);
