// The HTTP "deflate" content coding: a zlib stream (RFC 1950) around
// deflate data (RFC 1951), through zlib.
#pragma once

#include <cstdint>
#include <functional>

class BmBlock;
class TFile;

// Replaces out's bytes with the encoded form of the bytes. 0 or 5.
[[nodiscard]] int DeflateToBlock(const void* bytes, uint64_t n, BmBlock* out);
// Appends the decoded bytes to out, at most limit of them: beyond it 13
// with *too_large set to the size reached; "Unable to inflate request
// body" (8) for data that is not a zlib stream.
[[nodiscard]] int InflateToBlock(const void* bytes, uint64_t n, uint64_t limit, BmBlock* out,
                                 uint64_t* too_large);
// Decodes the zlib stream that in reads, piece by piece: each piece of
// decoded bytes goes to sink as it is made (a failure of sink ends the
// decoding with its status), so that no more than a piece of either side
// is held here. in is read to its end; bytes after the stream's end are
// read and dropped. Beyond limit decoded bytes: 13 with *too_large set;
// "Unable to inflate request body" (8) for data that is not a zlib stream
// or ends before the stream does.
[[nodiscard]] int InflateStream(TFile* in, uint64_t limit, uint64_t* too_large,
                                const std::function<int(const void*, uint64_t)>& sink);
