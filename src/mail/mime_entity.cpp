// MIME parsing: header blocks, boundary splitting and transfer decoding.
#include "mail/mime_entity.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "base/str_view.h"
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
  if (part->deferBody) {
    part->rawBody = true;
    part->encodedBody = bytes;
    return 0;
  }
  return AssignView(&part->body, bytes);
}

size_t SkipToLineStart(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpaceByte(static_cast<uint8_t>(text[pos]))) {
    if (text[pos++] == '\n') break;
  }
  return pos;
}

// Transfer decoding writes into a buffer sized once from the encoded
// bytes: each body is decoded in one pass into the buffer that keeps it.
enum class BodyCoding : uint8_t { kAsIs, kBase64, kQuotedPrintable };

BodyCoding CodingOf(const MimeEntity& part) {
  if (part.rawBody) return BodyCoding::kAsIs;
  std::string_view encoding = MimeHeaderValue(part.headers, "Content-Transfer-Encoding");
  if (encoding.size() == 6 && strncasecmp(encoding.data(), "base64", 6) == 0) {
    return BodyCoding::kBase64;
  }
  if (encoding.size() == 16 && strncasecmp(encoding.data(), "quoted-printable", 16) == 0 &&
      !part.keepQuotedPrintable) {
    return BodyCoding::kQuotedPrintable;
  }
  return BodyCoding::kAsIs;
}

// Base64 values; the two marks are the bytes skipped (tab, line feed,
// carriage return, blank) and the bytes that end the text ("=" and every
// other byte outside the alphabet).
constexpr uint8_t kBase64Skip = 0x80;
constexpr uint8_t kBase64End = 0xC0;

struct Base64Values {
  uint8_t value[256];
};

constexpr Base64Values MakeBase64Values() {
  Base64Values t{};
  for (uint8_t& v : t.value) v = kBase64End;
  for (uint8_t b : {'\t', '\n', '\r', ' '}) t.value[b] = kBase64Skip;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) {
    t.value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return t;
}

constexpr Base64Values kBase64 = MakeBase64Values();

uint64_t Base64Bound(std::string_view bytes) { return bytes.size() / 4 * 3 + 3; }

// Base64 decoding that may be fed the text in pieces: it stops for good at
// the first byte that ends the text. The only fault, a last group of one
// character, drops that character so the bytes before it are kept.
struct Base64Decoder {
  uint32_t pending = 0;  // the bits of `have` characters of an unfinished group
  int have = 0;
  bool ended = false;

  // Returns the bytes written (at most Base64Bound of the piece).
  uint64_t Run(std::string_view bytes, uint8_t* out) {
    if (ended) return 0;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    uint8_t* o = out;
    size_t i = 0;
    while (i < n) {
      if (have == 0) {
        // Whole groups of four characters, the run between line breaks.
        while (i + 4 <= n) {
          uint32_t a = kBase64.value[in[i]];
          uint32_t b = kBase64.value[in[i + 1]];
          uint32_t c = kBase64.value[in[i + 2]];
          uint32_t d = kBase64.value[in[i + 3]];
          if (((a | b | c | d) & kBase64Skip) != 0) break;
          uint32_t v = a << 18 | b << 12 | c << 6 | d;
          o[0] = static_cast<uint8_t>(v >> 16);
          o[1] = static_cast<uint8_t>(v >> 8);
          o[2] = static_cast<uint8_t>(v);
          o += 3;
          i += 4;
        }
        if (i >= n) break;
      }
      uint8_t v = kBase64.value[in[i]];
      if (v == kBase64End) {
        ended = true;
        break;
      }
      ++i;
      if (v == kBase64Skip) continue;
      pending = pending << 6 | v;
      if (++have == 4) {
        o[0] = static_cast<uint8_t>(pending >> 16);
        o[1] = static_cast<uint8_t>(pending >> 8);
        o[2] = static_cast<uint8_t>(pending);
        o += 3;
        pending = 0;
        have = 0;
      }
    }
    return static_cast<uint64_t>(o - out);
  }

  // The unfinished group's bytes (at most 2).
  uint64_t Finish(uint8_t* out) {
    uint8_t* o = out;
    if (have == 2) {
      *o++ = static_cast<uint8_t>(pending >> 4);
    } else if (have == 3) {
      *o++ = static_cast<uint8_t>(pending >> 10);
      *o++ = static_cast<uint8_t>(pending >> 2);
    }
    pending = 0;
    have = 0;
    ended = true;
    return static_cast<uint64_t>(o - out);
  }
};

// The whole text at once. Returns the bytes written (at most Base64Bound).
uint64_t DecodeBase64Bytes(std::string_view bytes, uint8_t* out) {
  Base64Decoder decoder;
  uint64_t n = decoder.Run(bytes, out);
  return n + decoder.Finish(out + n);
}

// Every line may gain a line break: a line feed alone becomes CR LF, and
// the last line, ended or not, is given one.
uint64_t QuotedPrintableBound(std::string_view text) {
  uint64_t lines = 0;
  for (const char *p = text.data(), *end = p + text.size(); p < end; ++lines) {
    p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    ++p;
  }
  return text.size() + lines + 2;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quoted-printable lines; the runs between "=" are copied whole. Returns
// the bytes written (at most QuotedPrintableBound).
uint64_t DecodeQuotedPrintableBytes(std::string_view text, char* out) {
  char* o = out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    pos = next;
    bool soft = false;
    size_t i = 0;
    while (i < line.size()) {
      const void* found = memchr(line.data() + i, '=', line.size() - i);
      size_t at = found == nullptr
                      ? line.size()
                      : static_cast<size_t>(static_cast<const char*>(found) - line.data());
      if (at > i) {
        memcpy(o, line.data() + i, at - i);
        o += at - i;
      }
      i = at;
      if (i == line.size()) break;
      int high = i + 2 < line.size() ? HexValue(line[i + 1]) : -1;
      int low = high >= 0 ? HexValue(line[i + 2]) : -1;
      if (low >= 0) {
        *o++ = static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
      // "=" with only blanks after it is a soft line break; any other "="
      // is kept with what follows it (RFC 2045 6.7).
      if (line.substr(i + 1).find_first_not_of(" \t") == std::string_view::npos) {
        soft = true;
        break;
      }
      *o++ = '=';
      ++i;
    }
    if (!soft) {
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  return static_cast<uint64_t>(o - out);
}

uint64_t DecodedBound(BodyCoding coding, std::string_view bytes) {
  switch (coding) {
    case BodyCoding::kBase64:
      return Base64Bound(bytes);
    case BodyCoding::kQuotedPrintable:
      return QuotedPrintableBound(bytes);
    case BodyCoding::kAsIs:
      break;
  }
  return bytes.size();
}

uint64_t DecodeInto(BodyCoding coding, std::string_view bytes, char* out) {
  switch (coding) {
    case BodyCoding::kBase64:
      return DecodeBase64Bytes(bytes, reinterpret_cast<uint8_t*>(out));
    case BodyCoding::kQuotedPrintable:
      return DecodeQuotedPrintableBytes(bytes, out);
    case BodyCoding::kAsIs:
      break;
  }
  if (!bytes.empty()) memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

// The decoded bytes into *body, which keeps its text on failure (5).
// Bytes copied as they stand keep the null form for no bytes.
int DecodeBodyText(BodyCoding coding, std::string_view bytes, BmStr* body) {
  if (coding == BodyCoding::kAsIs) return AssignView(body, bytes);
  BmStr out;
  const uint64_t bound = DecodedBound(coding, bytes);
  if (out.SetLength(bound) != 0) return 5;
  const uint64_t n = DecodeInto(coding, bytes, out.data);
  if (n >= bound - bound / 4) {
    // Near the bound the buffer stays as it is: its unwritten end is never
    // touched, while a smaller allocation may be a copy (an allocator moves
    // a block shrunk below half of what it reserved), the body held twice.
    out.data[n] = 0;
    out.length = n;
  } else {
    (void)out.SetLength(n);  // shrinking cannot fail
  }
  *body = std::move(out);
  return 0;
}

// Encoded bytes taken per step of decoding into a file: the buffer of
// decoded bytes stays near this size (a quoted-printable line longer than
// it is decoded whole).
constexpr size_t kFileStepBytes = 64 * 1024;

// Decodes the bytes into the writer's file (opened when it is not), a step
// at a time. 0, 5, or the file's failure status.
int WriteDecodedSteps(BodyCoding coding, std::string_view bytes, MimeBodyWriter* writer,
                      std::string* step_buffer) {
  if (!writer->IsOpen()) {
    if (int status = writer->Open()) return status;
  }
  if (coding == BodyCoding::kAsIs) {
    for (size_t at = 0; at < bytes.size(); at += kFileStepBytes) {
      std::string_view step = bytes.substr(at, kFileStepBytes);
      if (int status = writer->Write(step.data(), step.size())) return status;
    }
    return 0;
  }
  std::string own;
  std::string& buffer = step_buffer != nullptr ? *step_buffer : own;
  Base64Decoder base64;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = std::min(bytes.size(), at + kFileStepBytes);
    if (coding == BodyCoding::kQuotedPrintable && end < bytes.size()) {
      // Lines decode independently: a step ends after a line feed.
      size_t line_end = bytes.find('\n', end - 1);
      end = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
    }
    std::string_view step = bytes.substr(at, end - at);
    at = end;
    uint64_t bound = DecodedBound(coding, step);
    try {
      if (buffer.size() < bound) buffer.resize(bound);
    } catch (const std::bad_alloc&) {
      return 5;
    }
    uint64_t n = coding == BodyCoding::kBase64
                     ? base64.Run(step, reinterpret_cast<uint8_t*>(buffer.data()))
                     : DecodeQuotedPrintableBytes(step, buffer.data());
    if (int status = writer->Write(buffer.data(), n)) return status;
    if (base64.ended) break;
  }
  if (coding == BodyCoding::kBase64) {
    uint8_t last[2];
    uint64_t n = base64.Finish(last);
    if (int status = writer->Write(last, n)) return status;
  }
  return 0;
}

// The body as a range of the writer's file; on failure the bytes written
// for it are dropped and *body is unchanged.
int DecodeBodyToFile(BodyCoding coding, std::string_view bytes, MimeBodyWriter* writer,
                     MimeBody* body, std::string* step_buffer) {
  if (int status = WriteDecodedSteps(coding, bytes, writer, step_buffer)) {
    writer->Drop();
    return status;
  }
  return writer->Finish(body);
}

int DecodeSingleBody(MimeEntity* part, std::string_view bytes) {
  part->kind = kMimeSingle;
  part->body.Free();
  part->rawBody = false;
  if (part->deferBody) {
    part->encodedBody = bytes;
    return 0;
  }
  return DecodeBodyText(CodingOf(*part), bytes, &part->body);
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
    sub->deferBody = part->deferBody;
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

int DecodeMimeEntityBody(const MimeEntity& part, BmStr* out) {
  if (!part.deferBody) {
    if (part.body.data != nullptr && out->AssignBytes(part.body.data, part.body.length) != 0) {
      return 5;
    }
    if (part.body.data == nullptr) out->Free();
    return 0;
  }
  return DecodeBodyText(CodingOf(part), part.encodedBody, out);
}

int DecodeMimeEntityBody(const MimeEntity& part, MimeBody* out, uint64_t file_threshold,
                         MimeBodyWriter* files, std::string* step_buffer) {
  std::string_view bytes = part.deferBody ? part.encodedBody : View(part.body);
  BodyCoding coding = part.deferBody ? CodingOf(part) : BodyCoding::kAsIs;
  if (DecodedBound(coding, bytes) <= file_threshold) {
    BmStr text;
    if (int status = DecodeMimeEntityBody(part, &text)) return status;
    *out = MimeBody(std::move(text));
    return 0;
  }
  MimeBodyWriter own;
  return DecodeBodyToFile(coding, bytes, files != nullptr ? files : &own, out, step_buffer);
}

int DecodeMimeEntityBody(const MimeEntity& part, BmBlock* out) {
  (void)out->SetSize(0);  // shrinking cannot fail
  std::string_view bytes = part.deferBody ? part.encodedBody : View(part.body);
  BodyCoding coding = part.deferBody ? CodingOf(part) : BodyCoding::kAsIs;
  uint64_t bound = DecodedBound(coding, bytes);
  if (bound == 0) return 0;
  if (out->Reserve(bound) != 0) return 5;
  out->size = DecodeInto(coding, bytes, reinterpret_cast<char*>(out->data));
  return 0;
}

BmStr DecodeQuotedPrintableBody(const void* bytes, uint64_t length) {
  BmStr result;
  std::string_view text(static_cast<const char*>(bytes), length);
  // Empty text still gives a one-byte buffer, as an empty decoding does.
  if (DecodeBodyText(BodyCoding::kQuotedPrintable, text, &result) != 0) return BmStr();
  return result;
}
