// The HTTP "deflate" content coding: a zlib stream (RFC 1950) around
// deflate data (RFC 1951), through zlib.
#pragma once

#include <cstdint>

class BmBlock;

// Replaces out's bytes with the encoded form of the bytes. 0 or 5.
[[nodiscard]] int DeflateToBlock(const void* bytes, uint64_t n, BmBlock* out);
// Appends the decoded bytes to out, at most limit of them: beyond it 13
// with *too_large set to the size reached; "Unable to inflate request
// body" (8) for data that is not a zlib stream.
[[nodiscard]] int InflateToBlock(const void* bytes, uint64_t n, uint64_t limit, BmBlock* out,
                                 uint64_t* too_large);
