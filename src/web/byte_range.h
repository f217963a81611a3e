// The Range header of a request for a file, as RFC 9110 reads it: one
// range of bytes ("a-b", "a-", "-n") is answered 206; several ranges, other
// units or a malformed value are ignored (the whole file, 200); a range
// wholly past the end is 416.
#pragma once

#include <cstdint>

enum class ByteRangeKind { kWhole, kPart, kUnsatisfiable };

// first and last (inclusive) are set for kPart.
ByteRangeKind ParseByteRange(const char* header, uint64_t size, uint64_t* first, uint64_t* last);
