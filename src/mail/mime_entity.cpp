// MIME parsing: header blocks, boundary splitting and transfer decoding.
#include "mail/mime_entity.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "mail/mail_util.h"

namespace {

// A line ends at a line feed; one carriage return before it is dropped.
std::string_view NextLine(std::string_view text, size_t* pos) {
  size_t start = *pos;
  size_t end = text.find('\n', start);
  size_t next = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) end = text.size();
  *pos = next;
  std::string_view line = text.substr(start, end - start);
  if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// An empty view may have no data pointer, which memcpy must not see.
int AssignView(BmStr* out, std::string_view bytes) {
  if (bytes.empty()) {
    out->Free();
    return 0;
  }
  return out->AssignBytes(bytes.data(), bytes.size());
}

bool IsHeaderBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The header block: 0 with *body_at after its empty line (or at the end),
// 13 for a line without a colon or a continuation before any pair.
// Unfolding removes only the line break (RFC 5322): the continuation's
// leading blank stays. A value is built once from all its lines, so many
// continuation lines cost linear time.
int ReadEntityHeaders(std::string_view text, NameValueList* headers, size_t* body_at) {
  headers->Clear();
  size_t pos = 0;
  NameValuePair* last = nullptr;
  std::string folded;  // last's value while continuation lines follow
  bool has_folded = false;
  auto finish = [&]() {
    if (!has_folded) return 0;
    has_folded = false;
    return AssignView(&last->value, folded) != 0 ? 5 : 0;
  };
  while (pos < text.size()) {
    std::string_view line = NextLine(text, &pos);
    if (line.empty()) {
      if (last == nullptr) continue;
      break;
    }
    if (line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (last == nullptr) return 13;
      if (!has_folded) {
        folded.assign(last->value.Text(), last->value.length);
        has_folded = true;
      }
      folded.append(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 13;
    if (finish() != 0) return 5;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsHeaderBlank(value[0])) value.remove_prefix(1);
    last = headers->AppendPair(line.substr(0, colon), value);
    if (last == nullptr) return 5;
  }
  if (finish() != 0) return 5;
  *body_at = pos;
  return 0;
}

void SetContentTypePlain(NameValueList* headers) {
  NameValuePair* pair = headers->Find("Content-Type");
  if (pair == nullptr) {
    (void)headers->AppendPair("Content-Type", "text/plain");  // best effort
    return;
  }
  pair->value = BmStr::FromText("text/plain");
}

int SetRawBody(MimeEntity* part, std::string_view bytes) {
  part->kind = kMimeSingle;
  part->parts.clear();
  SetContentTypePlain(&part->headers);
  return AssignView(&part->body, bytes);
}

size_t SkipToLineStart(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpaceByte(static_cast<uint8_t>(text[pos]))) {
    if (text[pos++] == '\n') break;
  }
  return pos;
}

bool IsBase64Byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The only fault of the decoder is a last group of one character: that
// character is dropped so the bytes before it are kept.
int DecodeBase64Body(std::string_view bytes, BmStr* body) {
  BmStr text;
  if (AssignView(&text, bytes) != 0) return 5;
  BmBlock block;
  if (text.DecodeBase64(&block) != 0) {
    size_t end = 0;
    while (end < bytes.size() && (IsBase64Byte(bytes[end]) || bytes[end] == ' ' ||
                                  bytes[end] == '\t' || bytes[end] == '\r' || bytes[end] == '\n')) {
      ++end;
    }
    while (end > 0 && !IsBase64Byte(bytes[end - 1])) --end;
    if (end > 0 && AssignView(&text, bytes.substr(0, end - 1)) != 0) return 5;
    BmBlock kept;
    (void)text.DecodeBase64(&kept);
    kept.DetachStr(body);
    return 0;
  }
  block.DetachStr(body);
  return 0;
}

int DecodeSingleBody(MimeEntity* part, std::string_view bytes) {
  part->kind = kMimeSingle;
  part->body.Free();
  std::string_view encoding = MimeHeaderValue(part->headers, "Content-Transfer-Encoding");
  if (encoding.size() == 6 && strncasecmp(encoding.data(), "base64", 6) == 0) {
    return DecodeBase64Body(bytes, &part->body);
  }
  if (encoding.size() == 16 && strncasecmp(encoding.data(), "quoted-printable", 16) == 0 &&
      !part->keepQuotedPrintable) {
    part->body = DecodeQuotedPrintableBody(bytes.data(), bytes.size());
    return 0;
  }
  return AssignView(&part->body, bytes);
}

// A delimiter is followed by "--", or by blanks up to a line end or the
// end of the bytes: a content line that merely begins with the boundary
// text (which a sender may not write, but a hostile one can) ends nothing.
size_t FindDelimiter(std::string_view bytes, std::string_view delimiter, size_t from) {
  for (size_t at = bytes.find(delimiter, from); at != std::string_view::npos;
       at = bytes.find(delimiter, at + 1)) {
    size_t after = at + delimiter.size();
    if (bytes.substr(after, 2) == "--") return at;
    while (after < bytes.size() && (bytes[after] == ' ' || bytes[after] == '\t')) ++after;
    if (after == bytes.size() || bytes[after] == '\r' || bytes[after] == '\n') return at;
  }
  return std::string_view::npos;
}

int SplitMultipart(MimeEntity* part, std::string_view bytes, std::string_view boundary, int depth) {
  // A delimiter follows a line feed, with or without its carriage return:
  // messages saved from mailboxes and some form writers end lines in LF.
  std::string delimiter = "\n--";
  delimiter.append(boundary);
  size_t first = FindDelimiter(bytes, std::string_view(delimiter).substr(1), 0);
  if (first == std::string_view::npos) return SetRawBody(part, bytes);
  // A close delimiter first: a multipart without parts.
  if (bytes.substr(first + delimiter.size() - 1, 2) == "--") return 0;
  size_t pos = SkipToLineStart(bytes, first + delimiter.size() - 1);
  while (true) {
    size_t found = FindDelimiter(bytes, delimiter, pos);
    if (found == std::string_view::npos) {
      // No close delimiter: the last part runs to the end of the data.
      std::string_view rest = bytes.substr(std::min(pos, bytes.size()));
      if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return 0;
      found = bytes.size();
    }
    size_t end = found;
    // The line end before the delimiter is the delimiter's, and a stray
    // carriage return before that goes with it.
    for (int i = 0; i < 2 && end > pos && bytes[end - 1] == '\r'; ++i) --end;
    auto* sub = new (std::nothrow) MimeEntity();
    if (sub == nullptr) return 5;
    part->parts.emplace_back(sub);
    sub->keepQuotedPrintable = part->keepQuotedPrintable;
    std::string_view text = bytes.substr(pos, end - pos);
    if (int status = ParseMimeEntity(text.data(), text.size(), sub, depth + 1)) return status;
    if (found == bytes.size()) return 0;
    pos = found + delimiter.size();
    if (bytes.substr(pos, 2) == "--") return 0;  // the close delimiter: the epilogue is no part
    pos = SkipToLineStart(bytes, pos);
  }
}

}  // namespace

std::string_view MimeHeaderValue(const NameValueList& headers, std::string_view name) {
  const char* value = headers.GetValue(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

BmStr GetMimeContentType(const NameValueList& headers) {
  BmStr type;
  for (const NameValuePair* pair : headers.pairs) {
    if (pair->name.length != 12 || strncasecmp(pair->name.Text(), "Content-Type", 12) != 0) {
      continue;
    }
    std::string_view value(pair->value.Text(), pair->value.length);
    if (type.IsEmpty() || StartsNoCase(value, "multipart/")) type = pair->value;
  }
  return type;
}

int ParseMimeEntity(const void* bytes, uint64_t length, MimeEntity* part, int depth) {
  std::string_view text(static_cast<const char*>(bytes), length);
  size_t body_at = 0;
  int status = ReadEntityHeaders(text, &part->headers, &body_at);
  if (status == 5) return 5;
  if (status != 0) {
    part->body.Free();
    part->unreadableHeaders = true;
    return SetRawBody(part, text);
  }
  return ParseMimeEntityBody(part, text.data() + body_at, text.size() - body_at, depth);
}

int ParseMimeEntityBody(MimeEntity* part, const void* bytes, uint64_t length, int depth) {
  std::string_view text(static_cast<const char*>(bytes), length);
  BmStr type = GetMimeContentType(part->headers);
  std::string_view type_text(type.Text(), type.length);
  if (!StartsNoCase(type_text, "multipart/")) return DecodeSingleBody(part, text);
  part->kind = StartsNoCase(type_text, "multipart/alternative") ? kMimeAlternative : kMimeMultipart;
  BmStr boundary = GetHeaderParam(type_text, "boundary");
  if (boundary.IsEmpty() || depth >= kMaxMimeDepth) {
    part->body.Free();
    return SetRawBody(part, text);
  }
  return SplitMultipart(part, text, std::string_view(boundary.Text(), boundary.length), depth);
}

BmStr DecodeQuotedPrintableBody(const void* bytes, uint64_t length) {
  std::string_view text(static_cast<const char*>(bytes), length);
  std::string out;
  out.reserve(length);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    pos = next;
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
        continue;
      }
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      if (i + 2 < line.size() && hex(line[i + 1]) >= 0 && hex(line[i + 2]) >= 0) {
        out += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
        i += 2;
        continue;
      }
      // "=" with only blanks after it is a soft line break; any other "="
      // is kept with what follows it (RFC 2045 6.7).
      if (line.substr(i + 1).find_first_not_of(" \t") == std::string_view::npos) {
        soft = true;
        break;
      }
      out += '=';
    }
    if (!soft) out += "\r\n";
  }
  BmStr result;
  (void)result.AssignBytes(out.data(), out.size());
  return result;
}
