/*
 * Splits a multipart body at its boundary lines and decodes each part's content into an owned part
 * object. A call goes through the hook to the boundary splitter, which finds one delimiter line
 * after another and hands the bytes between two of them to the part reader; that one separates
 * headers from content and undoes the transfer encoding. The splitting works on views into the
 * caller's body, so the body must stay alive and unchanged during the call, while the finished
 * parts hold their own bytes. The delimiter count uses the same line test as the splitter but
 * reads no part.
 */
#include "web/mime_body.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "base/bm_block.h"
#include "base/raise_error.h"

// Read at each parse without a lock, so it must not change while requests run.
ParseMimeBodyFn ParseMimeBodyHook = nullptr;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The position right after the line end at or after from (end of text when
// there is none).
size_t AfterLineEnd(std::string_view text, size_t from) {
  // Searching for LF alone covers both CR LF and bare LF line ends.
  size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

// Whether "--boundary" at at is a delimiter line: it starts a line and
// is followed by "--", or by blanks up to the line end or the body's end.
bool IsDelimiterLine(std::string_view body, size_t at, size_t length) {
  // The text before the match matters, so callers pass the whole body and an offset, never a
  // cut-off tail: a tail would make its first byte look like a line start.
  if (at != 0 && body[at - 1] != '\n') return false;
  size_t after = at + length;
  if (body.substr(after, 2) == "--") return true;
  while (after < body.size() && IsBlank(body[after])) ++after;
  // Anything else after the blanks means a longer word: with boundary "ab", the line "--abc" is
  // content, not a delimiter.
  return after == body.size() || body[after] == '\r' || body[after] == '\n';
}

// The first delimiter line at or after from; npos when none.
size_t FindDelimiter(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    if (IsDelimiterLine(body, at, delimiter.size())) return at;
  }
  return std::string_view::npos;
}

// Fills the part's content from its raw bytes; the headers must have been read before, since they
// name the encoding. A missing header counts as an empty encoding and ends in the plain copy.
int DecodeContent(MimePart* part, std::string_view raw) {
  const char* header = part->headers.GetValue("Content-Transfer-Encoding");
  BmStr encoding = GetHeaderMainValue(header != nullptr ? header : "");
  if (strcasecmp(encoding.Text(), "base64") == 0) {
    BmStr text;
    if (int status = text.AssignBytes(raw.data(), raw.size())) return status;
    BmBlock block;
    if (int status = text.DecodeBase64(&block)) return status;
    part->content.TakeBlock(&block);
    return 0;
  }
  if (strcasecmp(encoding.Text(), "quoted-printable") == 0) {
    part->content = DecodeQuotedPrintable(raw.data(), raw.size());
    return 0;
  }
  return part->content.AssignBytes(raw.data(), raw.size());
}

// Appends one part to the list, but only after its headers and content were both read: a failing
// part is dropped whole and the earlier ones stay.
int ReadPart(std::string_view whole, MimePartList* parts) {
  auto part = std::make_unique<MimePart>();
  // The earlier of the two empty-line forms ends the headers. In "A: b", LF, LF, "x", CR LF, CR
  // LF, "y" the LF pair at 4 wins, and the later CR LF pair stays in the content.
  size_t split = whole.find("\r\n\r\n");
  size_t skip = 4;
  size_t lf_split = whole.find("\n\n");
  if (lf_split != std::string_view::npos && (split == std::string_view::npos || lf_split < split)) {
    split = lf_split;
    skip = 2;
  }
  // A part that begins with a line end has no headers, whatever empty lines were found further on;
  // without this test its first paragraph would be read as headers.
  if (whole.rfind("\r\n", 0) == 0 || whole.rfind("\n", 0) == 0) {
    split = 0;  // no headers at all
    skip = whole[0] == '\r' ? 2 : 1;
  }
  if (split == std::string_view::npos) {
    split = whole.size();  // headers only
    skip = 0;
  }
  if (split > 0 && part->headers.ReadHeaderText(whole.substr(0, split), false, false) != 0) {
    return RaiseError("Invalid multipart part header");
  }
  if (int status = DecodeContent(part.get(), whole.substr(split + skip))) return status;
  parts->push_back(std::move(part));
  return 0;
}

}  // namespace

BmStr DecodeQuotedPrintable(const void* text, uint64_t size) {
  std::string_view in(static_cast<const char*>(text), size);
  std::string out;
  // No step writes more bytes than it reads, so this one reservation is enough.
  out.reserve(in.size());
  size_t line_start = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') {
      // Blanks before a hard line end are transport padding.
      while (out.size() > line_start && IsBlank(out.back())) out.pop_back();
      out += c;
      line_start = out.size();
      continue;
    }
    if (c != '=') {
      out += c;
      continue;
    }
    // Blanks between "=" and the line end still make a soft break. In "ab= ", CR LF, "cd" the "="
    // is at 2, j ends at 6, and i becomes 5 so that the loop's own step lands on "c": the result
    // is "abcd".
    size_t j = i + 1;
    while (j < in.size() && IsBlank(in[j])) ++j;
    if (j == in.size() || in[j] == '\r' || in[j] == '\n') {  // soft line break
      if (j < in.size() && in[j] == '\r') ++j;
      if (j < in.size() && in[j] == '\n') ++j;
      i = j - 1;
      continue;
    }
    // A digit beyond the end of the input counts as malformed, so a final "=4" is kept as text.
    int high = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    int low = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    // Only the "=" is written here; the characters after it go through the loop as ordinary input.
    if (high < 0 || low < 0) {
      out += c;
      continue;
    }
    // "=E9" gives 14 * 16 + 9 = 233; two digits are skipped here and the "=" by the loop.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  BmStr result;
  (void)result.AssignBytes(out.data(), out.size());  // an empty result on failure
  return result;
}

int ParseMimeBodyDefault(const NameValueList& headers, const void* body, uint64_t size,
                         MimePartList* parts) {
  const char* content_type = headers.GetValue("Content-Type");
  BmStr boundary = GetHeaderParam(content_type != nullptr ? content_type : "", "boundary");
  if (boundary.IsEmpty()) return RaiseError("Multipart boundary is missing");
  const std::string delimiter = std::string("--") + boundary.Text();
  std::string_view text(static_cast<const char*>(body), size);
  // Starting at the first delimiter line skips the preamble.
  size_t at = FindDelimiter(text, delimiter, 0);
  while (at != std::string_view::npos) {
    size_t after = at + delimiter.size();
    // The epilogue is not looked at. A body that holds just the closing line succeeds with no
    // parts.
    if (text.substr(after, 2) == "--") return 0;  // the closing delimiter
    size_t start = AfterLineEnd(text, after);
    size_t next = FindDelimiter(text, delimiter, start);
    // A part counts only when another delimiter follows it; an unfinished last part is not read
    // and the call fails below.
    if (next == std::string_view::npos) break;
    // The line end before the next delimiter belongs to the delimiter.
    size_t end = next;
    // Just one line end is cut, so further empty lines stay in the content. With "--X", CR LF, CR
    // LF, "hi", CR LF, "--X--", start is 5, next is 11 and end drops to 9; the part reader then
    // skips the leading CR LF and keeps "hi".
    if (end > start && text[end - 1] == '\n') --end;
    if (end > start && text[end - 1] == '\r') --end;
    if (int status = ReadPart(text.substr(start, end - start), parts)) return status;
    at = next;
  }
  return RaiseError("Multipart body has no closing boundary");
}

uint64_t CountMimeDelimiters(const NameValueList& headers, const void* body, uint64_t size,
                             uint64_t stop_at) {
  const char* content_type = headers.GetValue("Content-Type");
  BmStr boundary = GetHeaderParam(content_type != nullptr ? content_type : "", "boundary");
  if (boundary.IsEmpty()) return 0;
  const std::string delimiter = std::string("--") + boundary.Text();
  std::string_view text(static_cast<const char*>(body), size);
  uint64_t count = 0;
  // The closing line is counted too, so a body of two parts gives 3, and so are delimiter lines in
  // the epilogue. The scan ends as soon as stop_at is reached.
  for (size_t at = FindDelimiter(text, delimiter, 0);
       at != std::string_view::npos && count < stop_at;
       at = FindDelimiter(text, delimiter, at + delimiter.size())) {
    ++count;
  }
  return count;
}

int ParseMimeBody(const NameValueList& headers, const void* body, uint64_t size,
                  MimePartList* parts) {
  ParseMimeBodyFn parse = ParseMimeBodyHook != nullptr ? ParseMimeBodyHook : &ParseMimeBodyDefault;
  return parse(headers, body, size, parts);
}
