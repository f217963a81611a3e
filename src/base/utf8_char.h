// One UTF-8 character at a time, on raw bytes, whatever the process code
// page. Malformed input never fails: it reads as '?'.
#pragma once

#include <cstdint>

// Decodes the character at bytes: *code_point gets its value and *count the
// bytes it takes. Returns false for a malformed sequence, which reads as '?'
// with a count of 1 for a bad lead byte, or of the bytes up to the missing
// continuation (never past a zero byte). Overlong forms, surrogates and
// values up to 0x1FFFFF are accepted as written.
bool Utf8DecodeChar(const char* bytes, uint32_t* code_point, int* count);

// Writes the UTF-8 form of code_point into buffer when it fits in room
// bytes; returns the bytes written, 0 (nothing written) when it does not.
int Utf8EncodeChar(char* buffer, uint32_t code_point, uint64_t room);

// True when the zero-terminated texts are equal code point by code point
// after folding through the wide lower-case map (when it is loaded).
// Allocates nothing.
bool Utf8EqualNoCase(const char* a, const char* b);
