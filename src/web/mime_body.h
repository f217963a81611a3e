// The parts of a MIME multipart body, as the request parameters need them
// until the mail folder brings its own reader.
//
// A body is split by the "boundary" parameter of its Content-Type header:
// an optional preamble, then parts that each begin after a line
// "--<boundary>" and end right before the next CR LF "--<boundary>"; the
// line "--<boundary>--" closes the body and whatever follows it is the
// epilogue. A part is a header block, an empty line and its content. A
// Content-Transfer-Encoding of base64 or quoted-printable is decoded; any
// other value leaves the bytes as they are. Bare LF line ends are read as
// well, for hand-made bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bm_str.h"
#include "util/name_value_list.h"

struct MimePart {
  NameValueList headers;
  BmStr content;  // decoded bytes; zero bytes kept
};
using MimePartList = std::vector<std::unique_ptr<MimePart>>;

// The parser the web server calls; the mail folder may replace it at
// start-up (before the first request) and tests may set a fake. Null: the
// boundary split above.
using ParseMimeBodyFn = int (*)(const NameValueList& headers, const void* body, uint64_t size,
                                MimePartList* parts);
extern ParseMimeBodyFn ParseMimeBodyHook;

// Through the hook. 0, or 8 with the fault raised ("Multipart boundary is
// missing", "Multipart body has no closing boundary", "Invalid multipart
// part header"), or 13 for broken Base64; *parts holds the parts read
// before a failure.
[[nodiscard]] int ParseMimeBody(const NameValueList& headers, const void* body, uint64_t size,
                                MimePartList* parts);
[[nodiscard]] int ParseMimeBodyDefault(const NameValueList& headers, const void* body,
                                       uint64_t size, MimePartList* parts);

// The delimiter lines of the body by the boundary of the headers'
// Content-Type (0 without one), counted up to stop_at: a cheap bound on the
// number of parts before any part is read.
uint64_t CountMimeDelimiters(const NameValueList& headers, const void* body, uint64_t size,
                             uint64_t stop_at);

// Quoted-printable (RFC 2045) to bytes: "=XX" decoded, a soft line break
// ("=" at a line end) dropped, trailing blanks of a line dropped, a
// malformed "=" kept as it stands.
BmStr DecodeQuotedPrintable(const void* text, uint64_t size);
