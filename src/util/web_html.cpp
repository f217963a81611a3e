/*
 * Turns a stored HTML text into a fragment that can stand inside another page. BuildWebHtmlText
 * pulls tokens from an HtmlTagReader, drops the head, the document type and conditional markers,
 * and copies the rest to the block. Tags that may refer to a resource go to RewriteWebHtmlLinks
 * first, which either writes the changed tag itself or leaves it to the loop; its written flag
 * tells which.
 */
#include "util/web_html.h"

#include <strings.h>

#include <cstring>

#include "base/char_tables.h"
#include "html_output.h"
#include "html_tag_match.h"
#include "util/html_tag_reader.h"

namespace {

// The token must be strictly longer than longer_than: with "<!DOCTYPE " and 10 at least one byte
// has to follow the prefix.
bool BeginsWith(const HtmlTagReader& reader, const char* prefix, uint64_t longer_than) {
  const uint64_t n = strlen(prefix);
  return reader.TokenLength() > longer_than && reader.TokenLength() >= n &&
         memcmp(reader.TokenText(), prefix, n) == 0;
}

bool EndsWith(const char* text, uint64_t n, const char* suffix) {
  const uint64_t m = strlen(suffix);
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

}  // namespace

// A result of 0 with *written false means the tag lacks the attribute or its reference stays as it
// is, and the caller still has to write the tag.
int RewriteWebHtmlLinks(HtmlTagReader* reader, const char* attr_name, BmBlock* out,
                        const BmStr& link_prefix, bool* written) {
  *written = false;
  const HtmlAttr* attr = reader->FindAttr(attr_name);
  if (attr == nullptr) return 0;
  const char* value = attr->value;
  const uint64_t n = strlen(value);
  // A ':' anywhere counts as a scheme, so "mailto:x" stays untouched.
  if (value[0] == '/' || strncasecmp(value, "http:", 5) == 0 || strchr(value, ':') != nullptr ||
      strchr(value, '?') != nullptr || EndsWith(value, n, ".htm") || EndsWith(value, n, ".html")) {
    return 0;
  }
  const char* p = value[0] == '.' && value[1] == '/' ? value + 2 : value;
  BmBlock link;
  PutStr(&link, link_prefix);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (; *p != 0; ++p) {
    // Unsigned, so that a byte from 0x80 up gives a hex index of 8 to 15 and not a negative one.
    const auto b = static_cast<uint8_t>(*p);
    if (b < 0x80 && (IsLetterOrDigitByte(b) || b == '_')) {
      PutBytes(&link, p, 1);
    } else {
      // "./a b.gif" ends as "a%20b%2Egif" after the prefix; the dot is escaped too.
      const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
      PutBytes(&link, escaped, 3);
    }
  }
  BmStr text;
  text.TakeBlock(&link);
  if (int status = reader->SetAttr(attr_name, text.Text())) return status;
  reader->WriteToken(out);
  *written = true;
  return out->status;
}

int BuildWebHtmlText(TFile* in, BmBlock* out, const BmStr& link_prefix) {
  HtmlTagReader reader;
  if (int status = reader.LoadText(in)) return status;
  bool in_head = false;
  while (reader.NextKeptToken() == 0) {
    const bool is_tag = reader.IsTag();
    if (!is_tag && reader.TokenKind == HtmlTagReader::kTokenMarkup &&
        BeginsWith(reader, "<!DOCTYPE ", 10)) {
      continue;
    }
    // Dropping starts at the html tag and stops at the body tag. A text with neither is kept whole
    // because in_head starts out false.
    if (TagIs(reader, "html") || TagIs(reader, "body")) {
      in_head = TagIs(reader, "html");
      continue;
    }
    if (TagIs(reader, "/body") || TagIs(reader, "/html") || TagIs(reader, "compound-attc")) {
      return 0;
    }
    // Comes after the test for closing tags, so "</html>" ends the work even when no body was
    // opened.
    if (in_head) continue;
    bool written = false;
    const char* link_attr = TagIs(reader, "img") || TagIs(reader, "v:imagedata") ? "src"
                            : TagIs(reader, "a")                                 ? "href"
                                                                                 : nullptr;
    if (link_attr != nullptr) {
      if (int status = RewriteWebHtmlLinks(&reader, link_attr, out, link_prefix, &written)) {
        return status;
      }
    }
    // Skipped once the tag has been written, as a second rewrite would write it twice.
    if (!written && is_tag) {
      if (int status = RewriteWebHtmlLinks(&reader, "background", out, link_prefix, &written)) {
        return status;
      }
    }
    if (written) continue;
    if (!is_tag &&
        ((reader.TokenKind == HtmlTagReader::kTokenComment && BeginsWith(reader, "[if ", 4)) ||
         (reader.TokenKind == HtmlTagReader::kTokenMarkup && BeginsWith(reader, "<![", 3)))) {
      continue;
    }
    reader.WriteToken(out);
    if (out->status != 0) return out->status;
  }
  return 0;
}
