// RFC 2047 and RFC 2231 header forms.
#include "mail/mime_header_text.h"

#include <strings.h>

#include <cstring>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/charset.h"
#include "base/thread_error.h"
#include "host/app_charset_name.h"
#include "mail/mail_util.h"

namespace {

// Anything else, a blank, "=" and "?" included, makes EncodeMimeHeaderWords encode the text. A
// text that merely looks like an encoded word is thus encoded itself and not taken for one by a
// reader.
bool IsPlainWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

// The value 0 to 15 of a hex digit in either case, or -1. Callers rule out -1 before they combine
// two digits, as in "41": 4 * 16 + 1 = 65.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The charsets header words may name; anything else is unknown, the RFC
// 2231 language suffix ("utf-8*en") included.
struct WordCharset {
  const char* name;
  // The number handed to DecodeCharsetStr; two names may share one, as "cp866" and "cp-866" do.
  uint64_t codePage;
};
constexpr WordCharset kWordCharsets[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"iso-8859-1", 28591},  {"iso-8859-2", 28592},  {"cp866", 866},
    {"cp-866", 866},        {"koi8-r", 20866},      {"koi8-u", 21866},
    {"utf-8", 65001},
};

bool FindWordCharset(std::string_view name, uint64_t* code_page) {
  for (const WordCharset& entry : kWordCharsets) {
    // name is a view that need not end in a zero byte, so the lengths are compared first and
    // strncasecmp stays within it. Equal lengths also stop a prefix from matching: "utf-8*en" has
    // 8 characters, "utf-8" has 5.
    if (name.size() == std::strlen(entry.name) &&
        strncasecmp(name.data(), entry.name, name.size()) == 0) {
      *code_page = entry.codePage;
      return true;
    }
  }
  return false;
}

// One encoded word's bytes, or false when the word is malformed.
bool DecodeWordBytes(char encoding, std::string_view encoded, BmStr* bytes) {
  // The Q decoder reports no failure, it cuts its result at a bad "="; so only another encoding
  // letter or undecodable base64 makes a word malformed.
  if (encoding == 'q' || encoding == 'Q') {
    *bytes = DecodeMimeQuotedPrintable(encoded.data(), encoded.size());
    return true;
  }
  if (encoding != 'b' && encoding != 'B') return false;
  BmStr text = BytesStr(encoded);
  BmBlock block;
  if (text.DecodeBase64(&block) != 0) return false;
  block.DetachStr(bytes);
  return true;
}

// Each word is converted by the charset it names itself, so words of different charsets can follow
// one another in one text.
void AppendConverted(std::string* out, std::string_view charset, const BmStr& bytes) {
  uint64_t code_page = 0;
  if (!FindWordCharset(charset, &code_page)) {
    std::string message = "Unknown charset: ";
    message.append(charset);
    (void)RaiseError(message.c_str());  // the word goes on unconverted
    out->append(bytes.Text(), bytes.length);
    return;
  }
  BmStr converted;
  DecodeCharsetStr(&converted, code_page, bytes);
  out->append(converted.Text(), converted.length);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A "%" without two hex digits after it is copied as it stands and the scan goes on: "50%" is
// unchanged, "%41b" becomes "Ab".
void AppendPercentDecoded(std::string* out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" at the very end still decodes (0 + 2 < 3), while
    // for a cut "%4" nothing past the end is read.
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (text[i] == '%' && high >= 0 && low >= 0) {
      *out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      *out += text[i];
    }
  }
}

// One ";"-separated parameter "name*N*=value" split into its parts; false
// when it is not an extended piece of name.
bool SplitExtendedPiece(std::string_view param, std::string_view name, int* index, bool* encoded,
                        std::string_view* value) {
  size_t equals = param.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view key = TrimBlanks(param.substr(0, equals));
  *value = TrimBlanks(param.substr(equals + 1));
  // The key must be longer than name, which turns away a plain name=value and makes
  // key[name.size()] readable.
  if (key.size() <= name.size() || strncasecmp(key.data(), name.data(), name.size()) != 0 ||
      key[name.size()] != '*') {
    return false;
  }
  // What follows the first "*": nothing in "name*" (encoded, index 0), "1" in "name*1" (literal,
  // index 1), "1*" in "name*1*" (encoded, index 1).
  std::string_view rest = key.substr(name.size() + 1);
  *encoded = rest.empty() || rest.back() == '*';
  if (!rest.empty() && rest.back() == '*') rest.remove_suffix(1);
  *index = 0;
  for (char c : rest) {
    // Testing the limit before each further digit keeps the index at 639 or less (63 * 10 + 9), so
    // a long row of digits cannot overflow it. The test after the loop then refuses 64 to 639.
    if (c < '0' || c > '9' || *index >= kMaxRfc2231Pieces) return false;
    *index = *index * 10 + (c - '0');
  }
  if (*index >= kMaxRfc2231Pieces) return false;
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
    *value = value->substr(1, value->size() - 2);
  }
  return true;
}

}  // namespace

// Stores the pieces by number, joins them and converts the whole at the end, so they may stand in
// any order and a character's bytes may be split between two. For "filename", the value
// "attachment; filename*1=b.txt; filename*0*=utf-8''a%20" gives pieces "a " and "b.txt", joined to
// "a b.txt".
BmStr DecodeRfc2231Param(std::string_view header_value, std::string_view name) {
  std::string pieces[kMaxRfc2231Pieces];
  bool found = false;
  std::string charset;
  // The text before the first ";" is the header's main value, not a parameter. Without a ";" the
  // loop does not run and the result is empty.
  size_t pos = header_value.find(';');
  while (pos != std::string_view::npos) {
    size_t next = header_value.find(';', pos + 1);
    std::string_view param = header_value.substr(pos + 1, next == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : next - pos - 1);
    // Must move on before the continue below, or a parameter that is skipped would be looked at
    // again without end.
    pos = next;
    int index = 0;
    bool encoded = false;
    std::string_view value;
    if (!SplitExtendedPiece(param, name, &index, &encoded, &value)) continue;
    found = true;
    // The charset and language prefix is looked for only in an encoded piece 0. The language is
    // dropped; when either quote is missing, the value is kept whole and names no charset.
    if (encoded && index == 0) {
      size_t quote1 = value.find('\'');
      size_t quote2 = quote1 == std::string_view::npos ? quote1 : value.find('\'', quote1 + 1);
      if (quote2 != std::string_view::npos) {
        charset.assign(value.substr(0, quote1));
        value.remove_prefix(quote2 + 1);
      }
    }
    // A repeated number replaces the earlier piece. AppendPercentDecoded only appends, so the old
    // text has to go first.
    pieces[index].clear();
    if (encoded) {
      AppendPercentDecoded(&pieces[index], value);
    } else {
      pieces[index].assign(value);
    }
  }
  if (!found) return {};
  std::string joined;
  // Numbers that did not occur are empty strings, so a gap in the numbering simply closes up.
  for (const std::string& piece : pieces) joined += piece;
  BmStr bytes = BytesStr(joined);
  uint64_t code_page = 0;
  // Unlike AppendConverted, an unknown charset raises no error here; the joined bytes are returned
  // unconverted.
  if (charset.empty() || !FindWordCharset(charset, &code_page)) return bytes;
  BmStr converted;
  DecodeCharsetStr(&converted, code_page, bytes);
  return converted;
}

BmStr EncodeMimeHeaderWords(const BmStr& text) {
  bool plain = true;
  for (uint64_t i = 0; i < text.length && plain; ++i) {
    plain = IsPlainWordByte(static_cast<unsigned char>(text.data[i]));
  }
  if (plain) return text;
  std::string out = "=?";
  BmStr charset = GetAppCharsetName();
  out.append(charset.Text(), charset.length);
  out += "?B?";
  BmStr encoded = EncodeBase64(text.Text(), text.length);
  out.append(encoded.Text(), encoded.length);
  out += "?=";
  return BytesStr(out);
}

BmStr FoldMimeHeaderWords(const BmStr& text) {
  BmStr word = EncodeMimeHeaderWords(text);
  // word can also be the text itself: a plain text above the limit goes on to the loop and becomes
  // B words too.
  if (word.length <= kMaxUnfoldedWordLength) return word;
  const BmStr charset = GetAppCharsetName();
  const bool utf8 = strcasecmp(charset.Text(), "utf-8") == 0;
  std::string out;
  // 45 bytes give 60 base64 characters; with "=?utf-8?B?", "?=" and the blank of the fold, a line
  // comes to 73.
  for (uint64_t at = 0; at < text.length;) {
    uint64_t end = at + kFoldedWordBytes < text.length ? at + kFoldedWordBytes : text.length;
    // A character of several bytes stays within one word (RFC 2047 6.3).
    if (utf8) {
      // end moves back while it points at a UTF-8 continuation byte. A three-byte character
      // starting at 44 takes end from 45 to 44 and so goes whole into the next word. The test end
      // > at + 1 leaves every word at least one byte, so the outer loop advances even on a run of
      // continuation bytes.
      while (end < text.length && end > at + 1 &&
             (static_cast<unsigned char>(text.data[end]) & 0xC0) == 0x80) {
        --end;
      }
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?";
    out.append(charset.Text(), charset.length);
    out += "?B?";
    const BmStr encoded = EncodeBase64(text.data + at, end - at);
    out.append(encoded.Text(), encoded.length);
    out += "?=";
    at = end;
  }
  return BytesStr(out);
}

std::string EncodeRfc2231Parameter(std::string_view name, std::string_view value) {
  bool printable = true;
  // As unsigned char, bytes from 128 up compare as large numbers and fail the upper bound.
  for (unsigned char c : value) printable = printable && c >= 32 && c <= 127;
  std::string out(name);
  if (printable) {
    out += "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  BmStr utf8;
  // Converted before escaping, because the notation written below names UTF-8 as its charset.
  EncodeCharsetStr(&utf8, 65001, BytesStr(value));
  out += "*=utf-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (uint64_t i = 0; i < utf8.length; ++i) {
    auto c = static_cast<unsigned char>(utf8.data[i]);
    // Other bytes become "%" and their upper and lower four bits as digits: 0xC3 gives 12 and 3,
    // so "%C3"; a "." becomes "%2E".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// pos marks the input not yet dealt with; every break leaves it there, and the append after the
// loop copies the rest. In "=?utf-8?B?QQ==?= =?utf-8?B?Qg==?=" the first word puts "A" in out and
// pos at 16, the blank at 16 is dropped, and the second word adds "B", giving "AB".
BmStr DecodeMimeHeaderText(const BmStr& text, std::string_view fallback) {
  std::string_view in(text.Text(), text.length);
  std::string out;
  bool decoded = false;
  bool after_word = false;  // pos is just past a decoded word
  size_t pos = 0;
  while (true) {
    size_t start = in.find("=?", pos);
    if (start == std::string_view::npos) break;
    std::string_view gap = in.substr(pos, start - pos);
    // Blanks between two encoded words belong to neither (RFC 2047 6.2):
    // a text folded between words joins up again.
    bool drop_gap = after_word && gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
    after_word = false;
    // A malformed word keeps the rest from here (the gap included).
    if (!drop_gap) {
      out.append(gap);
      pos = start;
    }
    size_t q1 = in.find('?', start + 2);
    if (q1 == std::string_view::npos) break;
    size_t q2 = in.find('?', q1 + 1);
    // The encoding is exactly one character, so the second "?" must stand two places after the
    // first.
    if (q2 == std::string_view::npos || q2 != q1 + 2) break;
    // The search starts past the second "?": in "?Q?=41?=" that "?" and the "=" of the first
    // encoded byte would otherwise pass for the end of the word.
    size_t end = in.find("?=", q2 + 1);
    if (end == std::string_view::npos) break;
    BmStr bytes;
    if (!DecodeWordBytes(in[q1 + 1], in.substr(q2 + 1, end - q2 - 1), &bytes)) break;
    AppendConverted(&out, in.substr(start + 2, q1 - start - 2), bytes);
    // Set for a word of unknown charset too, so fallback is not applied to such a text either.
    decoded = true;
    after_word = true;
    pos = end + 2;
  }
  out.append(in.substr(pos));
  BmStr result = BytesStr(out);
  // Once a word was decoded, out already holds converted text, which fallback would convert a
  // second time.
  if (decoded || fallback.empty()) return result;
  std::string name(fallback);
  uint64_t code_page = 0;
  if (BmStr::GetCodePage(name.c_str(), &code_page) != 0) return result;  // raised its error
  BmStr converted;
  DecodeCharsetStr(&converted, code_page, result);
  return converted;
}

BmStr DecodeMimeQuotedPrintable(const void* bytes, uint64_t length) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  std::string out;
  // No input byte yields more than one output byte, so this reservation covers the whole result.
  out.reserve(length);
  for (uint64_t i = 0; i < length; ++i) {
    if (in[i] == '_') {
      out += ' ';
    } else if (in[i] != '=') {
      out += static_cast<char>(in[i]);
    } else if (i + 2 < length && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      i += 2;
    } else {
      // What came before the bad "=" is kept and the rest dropped: "a=4" gives "a", while "a=41"
      // gives "aA".
      break;
    }
  }
  return BytesStr(out);
}
