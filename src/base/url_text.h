// Percent-encoding of text for URLs.
#pragma once

#include "base/bm_str.h"

// ASCII letters, digits and '_' pass; every other byte becomes %XX.
BmStr UrlEncodeStr(const BmStr& text);
// Through UTF-16: units above 127 become %uXXXX, others as UrlEncodeStr.
BmStr UrlEncode16Str(const BmStr& text);
// %XX becomes the byte; %00 ends the text; a '%' without two hex digits and
// '+' stay. A text holding "%u" is decoded by UrlDecode16Str instead.
BmStr UrlDecodeStr(const BmStr& text);
// Decodes %XX (bytes from 0x80 read as '?') and %uXXXX into UTF-16, then
// converts into the process code page; a zero unit ends the text.
BmStr UrlDecode16Str(const BmStr& text);
