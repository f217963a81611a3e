// JSON exactly as RFC 8259 writes it, checked before a client's body is
// read into values: the lenient reader (json_reader.h) takes script
// spellings, which a request from outside may not use.
//
// The check builds nothing: it walks the text once, counts the values it
// would make (every object, array, string, number and word, member names
// not counted) and stops when the count passes a limit, so the caller can
// refuse a body that would build too many values before building one.
#pragma once

#include <cstdint>

enum class StrictJsonResult {
  kValid,
  kMalformed,     // not one JSON value, or invalid UTF-8 in a string
  kTooManyValues  // more than the limit
};

struct StrictJsonCheck {
  StrictJsonResult result = StrictJsonResult::kValid;
  uint64_t values = 0;  // counted up to where the check stopped
  uint64_t line = 0;    // line feeds before where it stopped
  // For a malformed top-level object, the message its reader would give
  // ("Field name expected", "':' expected", "'}' expected"); else null.
  const char* message = nullptr;
};

// One JSON value with optional blanks around it, nesting at most
// max_depth deep.
StrictJsonCheck CheckStrictJson(const char* text, uint64_t length, uint64_t max_values,
                                uint32_t max_depth);
