// MimeEntity: one parsed MIME entity (headers, kind, decoded body,
// sub-parts), and the parser that builds the tree from bytes.
//
// Malformed structure is no error: a header block that cannot be read, or
// a multipart without a boundary that occurs, becomes one text/plain part
// holding the raw bytes. Nesting deeper than kMaxMimeDepth is kept as raw
// text the same way, so hostile input cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/mime_body.h"
#include "base/bm_str.h"
#include "util/name_value_list.h"

enum : uint8_t { kMimeSingle = 0, kMimeMultipart = 1, kMimeAlternative = 2 };
constexpr int kMaxMimeDepth = 32;

struct MimeEntity {
  NameValueList headers;
  uint8_t kind = kMimeSingle;
  bool unreadableHeaders = false;  // the raw text became the body
  // Quoted-printable bodies stay encoded, for readers (form bodies) whose
  // decoding rules differ from a mail message's; sub-parts inherit it.
  bool keepQuotedPrintable = false;
  // A deferred body (sub-parts inherit the flag) is not decoded while
  // parsing: encodedBody views its bytes in the parsed text, which must
  // outlive the tree, and DecodeMimeEntityBody decodes it once, straight
  // into the buffer that keeps it. The tree then holds no body bytes.
  bool deferBody = false;
  bool rawBody = false;  // encodedBody is the body as it stands (no transfer decoding)
  std::string_view encodedBody;
  BmStr body;  // decoded bytes of a single part (not set for a deferred one)
  std::vector<std::unique_ptr<MimeEntity>> parts;
};

// Header block, then ParseMimeEntityBody on the rest. 0, or 5.
[[nodiscard]] int ParseMimeEntity(const void* bytes, uint64_t length, MimeEntity* part,
                                  int depth = 0);
// part's headers are set; the body bytes are split into sub-parts or
// decoded by Content-Transfer-Encoding. 0, or 5.
[[nodiscard]] int ParseMimeEntityBody(MimeEntity* part, const void* bytes, uint64_t length,
                                      int depth = 0);
// The first Content-Type value; a later one replaces it only when the kept
// one is empty or the later one begins with "multipart/".
BmStr GetMimeContentType(const NameValueList& headers);
// The first value of name, ignoring case; empty when absent.
std::string_view MimeHeaderValue(const NameValueList& headers, std::string_view name);
// A single part's decoded body: the deferred bytes decoded by the part's
// transfer encoding, else a copy of body. 0, or 5 with *out unchanged.
[[nodiscard]] int DecodeMimeEntityBody(const MimeEntity& part, BmStr* out);
// The same into an attachment's body: in memory while the decoded size can
// not pass file_threshold, else decoded a bounded step at a time into the
// temporary file of files (opened when it is not; null: a file of its
// own). 0, 5, or the file's failure status; *out unchanged on failure.
// step_buffer, when given, holds the decoded steps and is kept for the
// next body: a message's attachments then share one buffer.
[[nodiscard]] int DecodeMimeEntityBody(const MimeEntity& part, MimeBody* out,
                                       uint64_t file_threshold = kMimeBodyFileThreshold,
                                       MimeBodyWriter* files = nullptr,
                                       std::string* step_buffer = nullptr);
// The same into a block (emptied first). 0, or 5.
[[nodiscard]] int DecodeMimeEntityBody(const MimeEntity& part, BmBlock* out);
// Quoted-printable body lines: "=XX" a byte, any other "=" ends its line
// without a line break (soft break), every line ends with CR LF.
BmStr DecodeQuotedPrintableBody(const void* bytes, uint64_t length);
