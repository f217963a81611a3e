// Code-page conversion between narrow text and UTF-16.
//
// Stands in for the system's multi-byte/wide conversion functions. It knows
// UTF-8 and the single-byte code pages of code_page_tables.h; code pages 0
// (the system code page) and 1 (the console code page) are UTF-8 on this
// platform. Double-byte code pages and UTF-7 are not supported: converting
// with them produces nothing. A character that a single-byte code page lacks
// becomes its default character '?', never a look-alike; invalid UTF-8 and
// unpaired surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint64_t kCodePageUtf8 = 65001;

// Resolves the system aliases 0 and 1 to the code page they stand for.
uint64_t ResolveCodePage(uint64_t code_page);

// True for UTF-8 and every single-byte code page with a table.
bool IsSupportedCodePage(uint64_t code_page);

// Converts n bytes to UTF-16 into dst (room for dst_cap units). Returns the
// number of units written, or 0 when the code page is unknown or dst is too
// small. Writes no terminator.
size_t MultiByteToWide(uint64_t code_page, const char* src, size_t n, char16_t* dst,
                       size_t dst_cap);

// Converts n UTF-16 units into dst (room for dst_cap bytes). Returns the
// number of bytes written, or 0 when the code page is unknown or dst is too
// small. Writes no terminator.
size_t WideToMultiByte(uint64_t code_page, const char16_t* src, size_t n, char* dst,
                       size_t dst_cap);

}  // namespace platform
