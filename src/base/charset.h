// Charset names and conversions between a named code page and the process
// code page.
//
// Names are matched without ASCII case against a fixed list; the reverse
// lookup knows only three code pages. The conversions report nothing: a
// conversion that cannot be made (an unsupported code page) leaves an empty
// result, and a character that the target code page lacks becomes its
// default character. Conversions allocate through the allocator switch and
// keep their output unchanged when memory runs out.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The code page assumed for text files that carry no byte-order mark and are
// not pure ASCII; 0 stands for the process code page. Set by the settings
// reader from "DEFAULT-TEXT-FILE-CHARSET" at start-up, read without a lock.
extern uint64_t DefaultTextFileCodePage;
uint64_t GetDefaultTextFileCodePage();

// The "CHARSET" setting's name as written, or empty when the setting is
// absent. Set with the process code page at start-up.
extern BmStr ProcessCharsetName;

// The charset name of a code page: "windows-1251", "koi8-r", "utf-8", or
// the empty text for every other code page.
BmStr GetCharsetName(uint64_t code_page);

// UTF-16 to the bytes of a code page. length counts code units; -1 reads up
// to the terminator. Single-byte code pages give one byte per code unit.
void WideToCodePage(uint64_t code_page, const char16_t* text, int64_t length, BmStr* out);

// Bytes of a code page to zero-terminated UTF-16 in *buffer, which is grown
// (or allocated when null) through BmRealloc; the caller frees it with
// BmFreeBuffer. Single-byte code pages give one code unit per byte.
void CodePageToWide(uint64_t code_page, const char* bytes, uint64_t n, char16_t** buffer);

// Text in the process code page to the bytes of code_page; an unchanged copy
// when code_page is the process code page.
void EncodeCharsetStr(BmStr* out, uint64_t code_page, const BmStr& text);

// Bytes of code_page to text in the process code page; an unchanged copy
// when code_page is the process code page.
void DecodeCharsetStr(BmStr* out, uint64_t code_page, const BmStr& bytes);
