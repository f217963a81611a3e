// The entry framing shared by the transaction log (".tlog") and the block
// journal (".tlog2"):
//
//   entry    header lines, each "Name: value" CR LF, in the writer's order;
//            an empty line (CR LF alone); then exactly ContentSize bytes of
//            content when a "ContentSize" line is present (decimal digits)
//
// A reader takes entries from the front of a byte buffer and stops at the
// first one that is not complete (a torn tail: end of data inside the
// header lines or the content, a line without ": "). Header names are
// matched without regard to case; values are kept as written and never
// hold CR or LF (a value that may is content instead).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TFile;

struct XdbEntry {
  std::vector<std::pair<std::string, std::string>> headers;
  const uint8_t* content = nullptr;  // points into the reader's buffer
  uint64_t content_size = 0;

  // The value of the first header of that name (any case), or null.
  const std::string* Find(std::string_view name) const;
};

// Appends "name: value" CR LF. 3 with nothing appended when the name or
// the value holds CR or LF: a line break would end the line early and let
// the text after it pass for header lines or whole entries of its own.
[[nodiscard]] int AppendXdbHeaderLine(std::string* out, std::string_view name,
                                      std::string_view value);

// Composes the header lines and the empty line into *out; the caller
// appends the content (ContentSize is one of the lines when there is
// content). 3 when a line is refused (AppendXdbHeaderLine).
[[nodiscard]] int ComposeXdbEntry(
    std::initializer_list<std::pair<std::string_view, std::string_view>> lines, std::string* out);

// The entry at *position; false when what is left is not a whole entry.
bool ReadXdbEntry(const uint8_t* data, uint64_t size, uint64_t* position, XdbEntry* out);

// Only decimal digits (at least one, at most 19): the number.
bool ParseXdbDecimal(const std::string* text, uint64_t* out);

// The current date and time as the entries' informational "Date" value.
std::string XdbEntryDate();

// Writes n bytes to the log or journal file (or, at replay, to the catalog
// file); the stream's status.
[[nodiscard]] int WriteXdbBytes(TFile* stream, const void* bytes, uint64_t n);
