#include "util/html_text.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "base/char_tables.h"
#include "base/charset.h"
#include "html_output.h"
#include "html_tag_match.h"
#include "text_chars.h"
#include "util/date_text.h"
#include "util/html_tag_reader.h"
#include "util/name_value_list.h"

namespace {

bool EndsWithLineFeed(const BmBlock& block) {
  return block.size != 0 && block.data[block.size - 1] == '\n';
}

// No-break spaces become blanks: C2 A0 in UTF-8 mode, else A0.
void ReplaceNoBreakSpaces(BmStr* text) {
  if (text->IsEmpty()) return;
  char* out = text->data;
  const char* in = text->data;
  const char* end = text->data + text->length;
  while (in < end) {
    if (Utf8Mode && in + 1 < end && static_cast<uint8_t>(in[0]) == 0xC2 &&
        static_cast<uint8_t>(in[1]) == 0xA0) {
      *out++ = ' ';
      in += 2;
    } else if (!Utf8Mode && static_cast<uint8_t>(*in) == 0xA0) {
      *out++ = ' ';
      ++in;
    } else {
      *out++ = *in++;
    }
  }
  (void)text->SetLength(static_cast<uint64_t>(out - text->data));  // shrinking cannot fail
}

BmStr LowerAscii(const BmStr& text) {
  BmStr copy = text;
  for (uint64_t i = 0; i < copy.length; ++i) {
    copy.data[i] = static_cast<char>(tolower(static_cast<unsigned char>(copy.data[i])));
  }
  return copy;
}

BmStr ContentTypeMeta(const BmStr& charset) {
  BmBlock block;
  PutText(&block, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
  PutStr(&block, charset);
  PutText(&block, "\">");
  BmStr text;
  text.TakeBlock(&block);
  return text;
}

// The rest of the reader's text from its position on, unread.
void PutRest(const HtmlTagReader& reader, const BmStr& html, BmBlock* out) {
  if (reader.Position() < html.length) {
    PutBytes(out, html.Text() + reader.Position(), html.length - reader.Position());
  }
}

class PlainTextWriter {
 public:
  PlainTextWriter(HtmlTagReader* reader, HtmlTextOptions options)
      : reader_(reader), options_(options) {}

  // false when the conversion ends here.
  bool Tag() {
    HtmlTagReader& r = *reader_;
    (void)r.DetectMetaCharset(&r.CodePage);
    if (TagIs(r, "compound-attc")) return false;
    if (TagIs(r, "html")) {
      in_head_ = true;
    } else if (TagIs(r, "body")) {
      in_head_ = false;
    } else if (TagIs(r, "p")) {
      ++depth_;
      if (out_.size != 0) Put("\n");
      pending_ = false;
    } else if (TagIs(r, "/p")) {
      if (depth_ > 0) --depth_;
      pending_ = true;
    } else if (TagIs(r, "o:p")) {
      if (depth_ == 0) Put("\n");
      pending_ = false;
    } else if (TagIs(r, "/o:p")) {
      pending_ = true;
    } else if (TagIsOneOf(r, {"br", "h1", "h2", "h3", "h4", "tr"})) {
      Put("\n");
      pending_ = false;
    } else if (TagIsOneOf(r, {"/div", "/h1", "/h2", "/h3", "/h4"})) {
      if (out_.size != 0 && !EndsWithLineFeed(out_)) {
        Put("\n");
        pending_ = false;
      }
    } else if (TagIs(r, "td")) {
      if (options_.cells_as_tabs) {
        Put("\t");
        pending_ = false;
      } else {
        pending_ = true;
      }
    } else if (TagIs(r, "li")) {
      Put("\n");
      if (options_.item_bullets) {
        BmStr bullet;
        WideToCodePage(ProcessCodePage, u"\u2022", 1, &bullet);
        PutStr(&out_, bullet);
      }
      pending_ = true;
    } else if (TagIsOneOf(r, {"/table", "div"})) {
      pending_ = true;
    } else if (TagIs(r, "select")) {
      skip_name_ = StrConcatText("/", BmStr::FromText(r.TagName));
    }
    return true;
  }

  void Other() {
    HtmlTagReader& r = *reader_;
    if (in_head_) return;
    if (r.TokenKind != HtmlTagReader::kTokenText) {
      pending_ = false;
      return;
    }
    const char* text = r.TokenText();
    const uint64_t n = r.TokenLength();
    uint64_t lead = 0;
    while (lead < n && IsSpace(text[lead])) ++lead;
    if (lead == n) {
      pending_ = true;
      return;
    }
    uint64_t trail = 0;
    while (IsSpace(text[n - 1 - trail])) ++trail;
    BmStr decoded;
    DecodeHtmlEntities(r.CodePage, text + lead, n - lead - trail, &decoded);
    if (r.CodePage != 0 && r.CodePage != ProcessCodePage) {
      BmStr converted;
      DecodeCharsetStr(&converted, r.CodePage, decoded);
      decoded = std::move(converted);
    }
    ReplaceNoBreakSpaces(&decoded);
    if (decoded.IsEmpty()) {
      pending_ = lead != 0 || trail != 0;
      return;
    }
    if (pending_ || lead != 0) Put(" ");
    PutStr(&out_, decoded);
    pending_ = trail != 0;
  }

  // While a select list is skipped every token is dropped.
  bool Skipping() {
    if (skip_name_.IsEmpty()) return false;
    if (reader_->IsTag() && StrCompareNoCase(reader_->TagName, skip_name_.Text()) == 0) {
      skip_name_.Free();
    }
    return true;
  }

  BmStr Take() {
    BmStr text;
    text.TakeBlock(&out_);
    return text;
  }

 private:
  void Put(const char* text) { PutText(&out_, text); }

  HtmlTagReader* reader_;
  HtmlTextOptions options_;
  BmBlock out_;
  bool pending_ = false;
  bool in_head_ = false;
  uint64_t depth_ = 0;
  BmStr skip_name_;
};

}  // namespace

BmStr ConvertHtmlToPlainText(const BmStr& html, HtmlTextOptions options) {
  HtmlTagReader reader;
  reader.RawScript = true;
  if (reader.LoadString(html) != 0) return BmStr::FromText("");
  PlainTextWriter writer(&reader, options);
  while (reader.NextKeptToken() == 0) {
    if (writer.Skipping()) continue;
    if (reader.IsTag()) {
      if (!writer.Tag()) break;
    } else {
      writer.Other();
    }
  }
  return writer.Take();
}

BmUrl FindHtmlBaseHref(const BmStr& html) {
  HtmlTagReader reader;
  reader.ReportText = false;
  BmUrl url;
  if (reader.LoadString(html) != 0) return url;
  while (reader.NextKeptToken() == 0) {
    if (TagIs(reader, "body")) break;
    if (!TagIs(reader, "base")) continue;
    if (const HtmlAttr* href = reader.FindAttr("href"))
      (void)url.Parse(href->value, BmUrl::Empty());
    break;
  }
  return url;
}

namespace {

// Whether "meta" occurs in any case of ASCII letters: a text without it
// holds no meta tag, and is answered without the reader's copy of it. A
// UTF-16 text (FF FE first) is read converted, so it is always read.
bool MayHoldMetaTag(const char* html, uint64_t length) {
  if (length >= 2 && static_cast<uint8_t>(html[0]) == 0xFF &&
      static_cast<uint8_t>(html[1]) == 0xFE) {
    return true;
  }
  // OR 0x20 folds exactly the ASCII capitals of these four letters.
  for (uint64_t i = 0; i + 4 <= length; ++i) {
    if ((html[i] | 0x20) == 'm' && (html[i + 1] | 0x20) == 'e' && (html[i + 2] | 0x20) == 't' &&
        (html[i + 3] | 0x20) == 'a') {
      return true;
    }
  }
  return false;
}

}  // namespace

BmStr GetHtmlCharsetText(const char* html, uint64_t length) {
  if (!MayHoldMetaTag(html, length)) return BmStr();
  HtmlTagReader reader;
  reader.ReportText = false;
  reader.RawScript = true;
  if (reader.LoadBytes(html, length) != 0) return BmStr();
  while (reader.NextKeptToken() == 0) {
    if (TagIs(reader, "body")) break;
    if (!TagIs(reader, "meta")) continue;
    if (const HtmlAttr* charset = reader.FindAttr("charset")) {
      return LowerAscii(BmStr::FromText(charset->value));
    }
    const HtmlAttr* equiv = reader.FindAttr("http-equiv");
    if (equiv == nullptr || strcasecmp(equiv->value, "Content-Type") != 0) continue;
    const HtmlAttr* content = reader.FindAttr("content");
    return content != nullptr ? LowerAscii(GetHeaderParam(content->value, "charset")) : BmStr();
  }
  return BmStr();
}

namespace {

// A page written over the text it is read from, so that rewriting a long
// text holds it once. The page's bytes go to the front of the reader's
// buffer, never past what has been read; bytes that find no room yet (the
// page is longer than the text so far) wait in carry_ and move to the
// front as reading frees room, so a page costs its text plus its excess.
class InPlacePage {
 public:
  explicit InPlacePage(HtmlTagReader* reader) : reader_(reader) {}

  // Every byte of the text before `read_end` has been read.
  void Free(uint64_t read_end) {
    const uint64_t waiting = carry_.size - carry_at_;
    if (waiting == 0 || read_end <= written_) return;
    const uint64_t n = waiting < read_end - written_ ? waiting : read_end - written_;
    memcpy(reader_->TextBuffer() + written_, carry_.data + carry_at_, n);
    written_ += n;
    carry_at_ += n;
    if (carry_at_ == carry_.size) {
      carry_.size = carry_at_ = 0;  // Put and PutRead test the size for waiting bytes
    } else if (carry_at_ >= kCarryStep && carry_at_ * 2 >= carry_.size) {
      memmove(carry_.data, carry_.data + carry_at_, carry_.size - carry_at_);
      carry_.size -= carry_at_;
      carry_at_ = 0;
    }
  }

  // Bytes from outside the text, once the text before read_end is read.
  void Put(const char* bytes, uint64_t n, uint64_t read_end) {
    if (carry_.size == 0 && written_ + n <= read_end) {
      memcpy(reader_->TextBuffer() + written_, bytes, n);
      written_ += n;
      return;
    }
    PutBytes(&carry_, bytes, n);
    Free(read_end);
  }

  // Bytes of the text itself, [from, from + n), all read.
  void PutRead(uint64_t from, uint64_t n) {
    char* text = reader_->TextBuffer();
    // Through the carry a step at a time while bytes wait: each step read
    // frees as much room as it adds.
    for (uint64_t done = 0; done < n;) {
      if (carry_.size == 0) {
        memmove(text + written_, text + from + done, n - done);  // written_ <= from + done
        written_ += n - done;
        return;
      }
      const uint64_t step = n - done < kCarryStep ? n - done : kCarryStep;
      PutBytes(&carry_, text + from + done, step);
      done += step;
      Free(from + done);
    }
  }

  // Drops the first n bytes of the page.
  void DropFront(uint64_t n) {
    const uint64_t front = n < written_ ? n : written_;
    char* text = reader_->TextBuffer();
    memmove(text, text + front, written_ - front);
    written_ -= front;
    carry_at_ += n - front;
    if (carry_at_ == carry_.size) carry_.size = carry_at_ = 0;
  }

  // The page, in the text's buffer: the reader is left empty.
  BmStr Take() {
    BmBlock page;
    reader_->ReleaseText(&page);
    page.size = written_;
    const uint64_t waiting = carry_.size - carry_at_;
    if (waiting != 0 && page.Reserve(waiting + 1) == 0) {
      PutBytes(&page, reinterpret_cast<const char*>(carry_.data) + carry_at_, waiting);
    }
    BmStr result;
    result.TakeBlock(&page);
    return result;
  }

 private:
  static constexpr uint64_t kCarryStep = 4096;

  HtmlTagReader* reader_;
  uint64_t written_ = 0;
  BmBlock carry_;
  uint64_t carry_at_ = 0;
};

// Where the reader's current token begins in its text.
uint64_t TokenStart(HtmlTagReader& reader) {
  const auto at = static_cast<uint64_t>(reader.TokenText() - reader.TextBuffer());
  return reader.TokenKind == HtmlTagReader::kTokenComment && !reader.IsTag() ? at - 4 : at;
}

// The page of SetHtmlCharsetMeta, written over the text the reader holds
// (loaded false: the load failed and the page has no content).
BmStr WriteCharsetMetaPage(HtmlTagReader& reader, bool loaded, const BmStr& charset) {
  const BmStr meta = ContentTypeMeta(charset);
  // The wrapper's head goes first and is dropped again when the text turns
  // out to have its own html tag.
  BmBlock head;
  PutText(&head, "<html>");
  PutStr(&head, meta);
  PutText(&head, "<body>");
  if (!loaded) {
    PutText(&head, "</body></html>");
    BmStr result;
    result.TakeBlock(&head);
    return result;
  }
  InPlacePage page(&reader);
  page.Put(reinterpret_cast<const char*>(head.data), head.size, 0);
  bool had_html = false;
  BmBlock tag;
  while (reader.NextKeptToken() == 0) {
    const uint64_t start = TokenStart(reader);
    const uint64_t end = reader.Position();
    page.Free(start);
    if (reader.IsTag()) {
      // Asked first: the tag's name goes once its bytes are written over.
      const bool html = TagIs(reader, "html");
      tag.size = 0;
      reader.WriteToken(&tag);
      page.Put(reinterpret_cast<const char*>(tag.data), tag.size, end);
      if (html) {
        if (!had_html) page.DropFront(head.size);
        page.Put(meta.Text(), meta.length, end);
        had_html = true;
      }
    } else if (reader.TokenKind == HtmlTagReader::kTokenComment) {
      page.Put("<!--", 4, start + 4);
      page.PutRead(start + 4, reader.TokenLength());
      page.Put("-->", 3, end);
    } else {
      page.PutRead(start, reader.TokenLength());
    }
  }
  if (!had_html) page.Put("</body></html>", 14, reader.TextLength());
  return page.Take();
}

}  // namespace

BmStr SetHtmlCharsetMeta(const BmStr& html, const BmStr& charset) {
  BmStr copy = html;
  return SetHtmlCharsetMeta(std::move(copy), charset);
}

BmStr SetHtmlCharsetMeta(BmStr&& html, const BmStr& charset) {
  HtmlTagReader reader;
  reader.RawScript = true;
  const bool loaded = reader.LoadTaken(&html) == 0;
  return WriteCharsetMetaPage(reader, loaded, charset);
}

BmStr ChangeHtmlCharset(const BmStr& html, const BmStr& charset) {
  HtmlTagReader reader;
  reader.RawScript = true;
  BmBlock out;
  if (reader.LoadString(html) == 0) {
    while (reader.NextKeptToken() == 0) {
      if (TagIs(reader, "meta")) {
        const char* attr = nullptr;
        BmStr value;
        if (reader.FindAttr("charset") != nullptr) {
          attr = "charset";
          value = charset;
        } else if (const HtmlAttr* equiv = reader.FindAttr("http-equiv");
                   equiv != nullptr && strcasecmp(equiv->value, "Content-Type") == 0) {
          attr = "content";
          value = StrConcatText("text/html; charset=", charset);
        }
        if (attr != nullptr) {
          (void)reader.SetAttr(attr, value.Text());  // a present or 64th slot: nothing to raise
          reader.WriteToken(&out);
          PutRest(reader, html, &out);
          break;
        }
      } else if (TagIs(reader, "body")) {
        PutStr(&out, ContentTypeMeta(charset));
        reader.WriteToken(&out);
        PutRest(reader, html, &out);
        break;
      }
      reader.WriteToken(&out);
    }
  }
  BmStr result;
  result.TakeBlock(&out);
  return result;
}

void HtmlEscapeText(const BmStr& text, BmBlock* block) {
  PutReplaced(block, text.Text(), [](const char* p) -> const char* {
    switch (*p) {
      case '\t':
        return "&#09;";
      case '\n':
        return "<br/>";
      case '\r':
        return p[1] == '\n' ? "" : "<br/>";
      case '"':
        return "&quot;";
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      default:
        return nullptr;
    }
  });
}

BmStr HtmlEncodeText(const BmStr& text) {
  BmBlock block;
  HtmlEscapeText(text, &block);
  BmStr result;
  result.TakeBlock(&block);
  return result;
}

BmStr HtmlEncodeDocument(const BmStr& text) {
  BmBlock block;
  PutText(&block, "<html>");
  if (!ProcessCharsetName.IsEmpty()) {
    PutText(&block, "<meta http-equiv=\"content-type\" content=\"text/html; charset=");
    PutStr(&block, ProcessCharsetName);
    PutText(&block, "\">");
  }
  PutText(&block, "<body>");
  HtmlEscapeText(text, &block);
  PutText(&block, "</body></html>");
  BmStr result;
  result.TakeBlock(&block);
  return result;
}

int HtmlTagReader::ReadTextAsDate(DateTime* out) {
  constexpr uint64_t kMaxGathered = 30;
  BmStr gathered;
  bool first = true;
  for (;;) {
    if (!IsTag()) {
      BmStr chunk;
      if (int status = chunk.AssignBytes(TokenText(), TokenLength())) return status;
      if (first) chunk = chunk.TrimLeft();
      first = false;
      gathered = StrConcat(gathered, chunk);
      const BmStr plain = ConvertHtmlToPlainText(gathered, HtmlTextOptions{0, 1});
      const char* text = plain.Text();
      const char* end = text + plain.length;
      while (text < end && (*text == 0 || IsSpace(*text))) ++text;
      DateTime date;
      if (ParseDateTimeText(text, &date) == 0) {
        *out = date;
        return 0;
      }
      if (gathered.length > kMaxGathered) return 4;
    }
    if (int status = NextToken()) return status;
  }
}
