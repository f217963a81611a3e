/*
 * Turns loaded HTML into a stream of text, comment, markup and tag tokens, and writes tokens back
 * as HTML. The load methods fill one text buffer, convert UTF-16 input and rewind; NextToken then
 * moves position_ through that buffer and leaves tags to ReadTag, which calls ReadAttribute until
 * the tag ends. Names and values are not copied but closed with zero bytes inside the buffer, so a
 * tag's source is gone once it is read and WriteToken rebuilds it from TagName and Attrs. Token
 * data belongs to the latest NextToken call and to the loaded text. in_raw_ carries over from a
 * script tag to the next call, which then takes the script's content unparsed.
 */
#include "util/html_tag_reader.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/char_tables.h"
#include "base/charset.h"
#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "html_output.h"
#include "text_chars.h"
#include "util/html_entity.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"

namespace {

// ASCII letters and digits by the character table, '-', ':' and '_'; never
// '.' nor a byte above 0x7F.
inline bool IsNameByte(char c) {
  // Plain char may be signed, so the range test and the table lookup use the unsigned byte.
  const auto b = static_cast<uint8_t>(c);
  return b < 0x80 && (IsLetterOrDigitByte(b) || c == '-' || c == ':' || c == '_');
}

bool HeaderValueEquals(const char* a, const char* b) {
  return Utf8Mode ? Utf8EqualNoCase(a, b) : strcasecmp(a, b) == 0;
}

// A reference name goes to the lookup as a zero-terminated copy.
constexpr uint64_t kMaxReferenceName = 29;

// Writes the character of the reference name (n bytes) or, when there is
// none, nothing; false when the name is not known.
bool PutReference(BmBlock* block, uint64_t code_page, const char* name, uint64_t n) {
  // A zero byte inside the name would cut the copy short and let a shorter name match. 29 bytes
  // plus the end mark just fill copy.
  if (n > kMaxReferenceName || memchr(name, 0, n) != nullptr) return false;
  char copy[kMaxReferenceName + 1];
  memcpy(copy, name, n);
  copy[n] = 0;
  char character[kHtmlEntityMaxBytes];
  uint64_t length = 0;
  if (LookupHtmlEntity(code_page, copy, character, &length) != 0) return false;
  PutBytes(block, character, length);
  return true;
}

}  // namespace

// When the reservation fails, out is left as it was. White space made by a reference goes in
// through PutReference and is not merged with the blanks around it.
void DecodeHtmlEntities(uint64_t code_page, const char* text, uint64_t length, BmStr* out) {
  BmBlock block;
  if (block.Reserve(length + 1) != 0) return;
  uint64_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (IsSpace(c)) {
      PutBytes(&block, " ", 1);
      while (i < length && IsSpace(text[i])) ++i;
      continue;
    }
    if (c != '&') {
      uint64_t j = i + 1;
      while (j < length && text[j] != '&' && !IsSpace(text[j])) ++j;
      PutBytes(&block, text + i, j - i);
      i = j;
      continue;
    }
    // The window holds up to 30 bytes after the '&': the longest name and its ';'. For "&amp;" at
    // i = 0 with length 5 it ends at 5, the ';' is found at 4, the name is the 3 bytes from 1 on,
    // and i becomes 5.
    const uint64_t window_end =
        i + 1 + kMaxReferenceName + 1 < length ? i + 1 + kMaxReferenceName + 1 : length;
    const void* semi = memchr(text + i + 1, ';', window_end - (i + 1));
    if (semi != nullptr) {
      const auto name_end = static_cast<uint64_t>(static_cast<const char*>(semi) - text);
      // An unknown name goes out with its '&' and ';', so the source stays readable.
      if (!PutReference(&block, code_page, text + i + 1, name_end - (i + 1))) {
        PutBytes(&block, text + i, name_end + 1 - i);
      }
      i = name_end + 1;
      continue;
    }
    // Only when the window reaches the end of the text can an open reference be complete. The tail
    // may then be 30 bytes long, one more than PutReference accepts, and is refused there.
    if (window_end == length && PutReference(&block, code_page, text + i + 1, length - (i + 1))) {
      i = length;  // an open reference at the very end
      continue;
    }
    // The window includes at least the '&' itself, so i moves on and the loop ends.
    PutBytes(&block, text + i, window_end - i);
    i = window_end;
  }
  out->TakeBlock(&block);
}

// '&' stays alone because the value is still raw HTML: escaping it would turn "&amp;" into
// "&amp;amp;" each time a page is read and written.
void WriteHtmlAttrValue(BmBlock* block, const char* value) {
  PutReplaced(block, value, [](const char* p) -> const char* {
    switch (*p) {
      case '"':
        return "&quot;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      default:
        return nullptr;
    }
  });
}

HtmlTagReader::HtmlTagReader() : TagTextReader(true, 0) {}

HtmlTagReader::~HtmlTagReader() { ClearAttachments(); }

// The state of the previous text is dropped before reading; a leftover in_raw_ would take the
// start of the new text for script content. The position is reset on a failed read too, but
// CodePage is set only after a good one.
int HtmlTagReader::LoadText(TFile* stream) {
  ConvertedFromUtf16 = false;
  SourceUrl.Clear();
  in_raw_ = false;
  ClearAttachments();
  int status = ReadStreamText(stream, true);
  RewindText();
  TagPos = 0;
  if (status != 0) return status;
  return ConvertIfUtf16();
}

int HtmlTagReader::ConvertIfUtf16() {
  CodePage = ProcessCodePage;
  if (end_ >= 2 && static_cast<uint8_t>(text_[0]) == 0xFF &&
      static_cast<uint8_t>(text_[1]) == 0xFE) {
    // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
    const uint64_t units = (end_ - 2) / 2;
    std::u16string wide(units, u'\0');
    // Copied rather than read in place, since the bytes behind the mark need not be aligned for
    // char16_t. The units are taken in the machine's own byte order, which must be little-endian
    // here.
    memcpy(wide.data(), text_ + 2, units * sizeof(char16_t));
    BmStr converted;
    WideToCodePage(65001, wide.data(), static_cast<int64_t>(units), &converted);
    if (int s = ReplaceText(converted.Text(), converted.length)) return s;
    RewindText();
    CodePage = 65001;
    ConvertedFromUtf16 = true;
  }
  return 0;
}

int HtmlTagReader::LoadString(const BmStr& text) { return LoadBytes(text.Text(), text.length); }

int HtmlTagReader::LoadBytes(const void* bytes, uint64_t n) {
  TReadBufFile stream(bytes, n);
  return LoadText(&stream);
}

// Ownership moves by swapping: block_ gets the string's buffer and taken ends up with the old one.
// The size counts the zero byte and end_ does not, so "abc" gives size 4 and end_ 3.
int HtmlTagReader::LoadTaken(BmStr* text) {
  ConvertedFromUtf16 = false;
  SourceUrl.Clear();
  in_raw_ = false;
  ClearAttachments();
  BmBlock taken;
  if (text->data != nullptr) {
    // A string's buffer holds its zero byte: it is the text's end mark.
    taken.data = reinterpret_cast<uint8_t*>(text->data);
    taken.size = taken.capacity = text->length + 1;
    text->data = nullptr;
    text->length = 0;
  } else {
    // A string without a buffer still needs an end mark, so a single zero byte becomes the text
    // and end_ is 0. If that write fails, the old text stays, though its attachments are already
    // gone.
    uint64_t count = 0;
    if (int status = taken.Write("", 1, &count)) return status;
  }
  std::swap(block_.data, taken.data);
  std::swap(block_.size, taken.size);
  std::swap(block_.capacity, taken.capacity);
  text_ = reinterpret_cast<char*>(block_.data);
  end_ = block_.size - 1;
  RewindText();
  TagPos = 0;
  return ConvertIfUtf16();
}

// The bytes stay in the buffer although size is 0; InPlacePage::Take depends on this and sets the
// size to what it has written. Pointers of the current token now point into the caller's block.
void HtmlTagReader::ReleaseText(BmBlock* block) {
  // Gives text_ a valid zero-terminated target while the reader owns no buffer.
  static char no_text[1] = {0};
  BmFreeBuffer(block->data);
  block->data = block_.data;
  block->capacity = block_.capacity;
  block->size = 0;
  block_.data = nullptr;
  block_.size = block_.capacity = 0;
  text_ = no_text;
  end_ = 0;
  RewindText();
  TagPos = 0;
}

// One byte must follow the name: "</script>" alone is 9 bytes and 0 + 2 + 6 = 8 is below 9, while
// a text that stops after "</script" does not match.
bool HtmlTagReader::AtRawEndTag() const {
  const uint64_t n = raw_name_.length;
  if (position_ + 2 + n >= end_ || text_[position_ + 1] != '/') return false;
  const char* name = text_ + position_ + 2;
  for (uint64_t i = 0; i < n; ++i) {
    if (FoldByte(static_cast<uint8_t>(name[i])) !=
        FoldByte(static_cast<uint8_t>(raw_name_.data[i]))) {
      return false;
    }
  }
  return true;
}

// Each round takes the run up to the next '<', then the markup that starts there. A run that is
// reported returns with position_ still on the '<', so the next call finds an empty run and goes
// straight to the markup.
int HtmlTagReader::NextToken() {
  TagName = BmStr::kEmptyText;
  HasContent = false;
  AttrCount = 0;
  for (;;) {
    token_text_ = text_ + position_;
    token_length_ = 0;
    int32_t kind = kTokenText;
    if (in_raw_) {
      for (;; ++position_) {
        if (position_ >= end_) return 7;
        char& c = text_[position_];
        if (c == '<' && AtRawEndTag()) break;
        // The change is made in the text buffer itself, so token_text_ shows the blank too.
        if (c == 0) c = ' ';
        Line += c == '\n';
      }
      // position_ stays on the end tag, which is then read as an ordinary tag, by this call if the
      // content is empty or text is not reported.
      in_raw_ = false;
      kind = kTokenMarkup;
      token_length_ = static_cast<uint64_t>(text_ + position_ - token_text_);
    } else {
      if (position_ >= end_) return 7;
      if (!TakeTextRun()) {
        if (!ReportText || token_length_ == 0) return 7;
        TokenKind = kTokenText;
        return 0;
      }
    }
    TokenKind = kind;
    TagPos = position_;
    if (ReportText && token_length_ != 0) return 0;

    const uint64_t lt = position_;
    const char* p = text_ + lt + 1;
    const uint64_t left = end_ - (lt + 1);
    if (left >= 3 && memcmp(p, "!--", 3) == 0) {
      // The search starts behind the opening dashes, so they cannot also serve as the close. For
      // "<!--a-->" at 0 the body is at 4, the close at 5, the length 1 and the next position 8.
      // Empty comments are passed over.
      const char* body = p + 3;
      const void* close = memmem(body, static_cast<uint64_t>(text_ + end_ - body), "-->", 3);
      if (close == nullptr) return 7;
      token_text_ = body;
      token_length_ = static_cast<uint64_t>(static_cast<const char*>(close) - body);
      Line += CountLineFeeds(body, token_length_);
      position_ = static_cast<uint64_t>(static_cast<const char*>(close) - text_) + 3;
      if (ReportText && token_length_ != 0) {
        TokenKind = kTokenComment;
        return 0;
      }
      continue;
    }
    if (left >= 1 && (*p == '!' || *p == '?')) {
      // The first '>' ends the markup, even one inside quotes.
      const void* close = memchr(p, '>', left);
      if (close == nullptr) return 7;
      token_text_ = text_ + lt;
      token_length_ = static_cast<uint64_t>(static_cast<const char*>(close) - token_text_) + 1;
      Line += CountLineFeeds(token_text_, token_length_);
      position_ = lt + token_length_;
      if (ReportText) {
        TokenKind = kTokenMarkup;
        return 0;
      }
      continue;
    }
    // The byte after '<' decides: "<3" is read as a tag because digits are name bytes, while "1 <
    // 2" gives the three text tokens "1 ", "<" and " 2".
    if (left >= 1 && (IsNameByte(*p) || (*p == '/' && left >= 2 && IsNameByte(p[1])))) {
      return ReadTag(lt);
    }
    // A '<' that starts nothing is text of its own.
    position_ = lt + 1;
    if (ReportText) {
      token_text_ = text_ + lt;
      token_length_ = 1;
      TokenKind = kTokenText;
      return 0;
    }
  }
}

// The loop moves on because ReadTag has already passed the whole refused tag when it answers 8.
// The error is cleared so that a caller does not find it after a successful read.
int HtmlTagReader::NextKeptToken() {
  for (;;) {
    const int status = NextToken();
    if (status != 8) return status;
    ClearThreadError();
  }
}

int HtmlTagReader::ReadTag(uint64_t lt) {
  position_ = lt + 1;
  char* name = text_ + position_;
  if (*name == '/') ++position_;
  while (position_ < end_ && IsNameByte(text_[position_])) ++position_;
  const uint64_t name_end = position_;
  // Attributes past the 64th are read into a spare slot and dropped, so
  // the whole tag is passed even when it is refused: none of it may come
  // back as text content.
  bool too_many = false;
  // Nothing is terminated in this loop: the byte behind a name or value may be the '=', '>' or '/'
  // that ReadAttribute has yet to see.
  for (;;) {
    HtmlAttr spare;
    HtmlAttr* slot = AttrCount < kMaxAttrs ? &Attrs[AttrCount] : &spare;
    const int status = ReadAttribute(slot);
    if (status == 4) break;
    if (status == 7) return 7;
    if (slot == &spare) {
      too_many = true;
    } else {
      ++AttrCount;
    }
  }
  if (too_many) {
    // The name is copied because its end mark is not written yet. TagName remains empty for a
    // refused tag.
    const std::string tag(name, name_end - (lt + 1));
    AttrCount = 0;
    // A refused script tag still opens its element: its source is never
    // page text.
    EnterRawIfScript(tag.c_str());
    return RaiseError(
        ("More than " + std::to_string(kMaxAttrs) + " attributes in tag <" + tag + ">").c_str());
  }
  // Each zero lands on a separator already passed, such as the '=' after a name or the closing
  // quote. An empty value may point at the shared kEmptyText, which must not be written to, so it
  // is only pointed there.
  for (uint64_t i = 0; i < AttrCount; ++i) {
    HtmlAttr& attr = Attrs[i];
    const_cast<char*>(attr.name)[attr.name_length] = 0;
    if (attr.value_length != 0) {
      const_cast<char*>(attr.value)[attr.value_length] = 0;
    } else {
      attr.value = BmStr::kEmptyText;
    }
  }
  // For "<br>" this overwrites the '>', which is harmless now that position_ is behind it.
  text_[name_end] = 0;
  TagName = name;
  token_text_ = text_ + lt;
  token_length_ = position_ - lt;
  TokenKind = kTokenText;

  EnterRawIfScript(TagName);
  if (ConvertedFromUtf16 && StrCompareNoCase(TagName, "meta") == 0) RewriteUtf16Meta();
  return 0;
}

// An end tag never matches, since its name begins with '/'.
void HtmlTagReader::EnterRawIfScript(const char* tag_name) {
  if (!RawScript || StrCompareNoCase(tag_name, "script") != 0) return;
  (void)raw_name_.AssignText(tag_name);  // kept when memory runs out
  in_raw_ = true;
}

// The text is UTF-8 by now, so a content type that still named UTF-16 would make DetectMetaCharset
// report the wrong code page. Without memory the old value stays.
void HtmlTagReader::RewriteUtf16Meta() {
  HtmlAttr* equiv = FindAttr("http-equiv");
  if (equiv == nullptr || !HeaderValueEquals(equiv->value, "Content-Type")) return;
  HtmlAttr* content = FindAttr("content");
  if (content == nullptr) return;
  static constexpr char kUtf8Content[] = "text/html; charset=utf-8";
  if (const char* owned = OwnText(kUtf8Content, sizeof kUtf8Content - 1)) content->value = owned;
}

// On success position_ is behind the attribute and slot holds pointers with lengths, not yet
// zero-terminated; ReadTag does that after the last one.
int HtmlTagReader::ReadAttribute(HtmlAttr* slot) {
  for (;;) {
    SkipSpace();
    if (position_ >= end_) return 7;
    const char c = text_[position_];
    if (c == '>') {
      ++position_;
      // Only a plain '>' sets this; "/>" leaves it false, and WriteToken then writes the slash
      // back.
      HasContent = true;
      return 4;
    }
    if (c == '/' && position_ + 1 < end_ && text_[position_ + 1] == '>') {
      position_ += 2;
      return 4;
    }
    if (IsNameByte(c)) break;
    ++position_;  // stray quotes, '=', '/' and the like
  }
  HtmlAttr& attr = *slot;
  attr.name = text_ + position_;
  while (position_ < end_ && IsNameByte(text_[position_])) ++position_;
  attr.name_length = static_cast<uint64_t>(text_ + position_ - attr.name);
  attr.value = BmStr::kEmptyText;
  attr.value_length = 0;
  SkipSpace();
  if (position_ >= end_) return 7;
  // In "<input checked name=q>" the first attribute ends here with the empty value and position_
  // on the "n" of the next one.
  if (text_[position_] != '=') return 0;
  ++position_;
  if (position_ >= end_) return 7;
  SkipSpace();
  if (position_ >= end_) return 7;
  const char quote = text_[position_];
  if (quote == '"' || quote == '\'') {
    const uint64_t start = ++position_;
    // With backslash escapes a backslash takes the byte after it, so
    // "\\" before a quote is one backslash and the quote ends the value.
    for (;; ++position_) {
      if (position_ >= end_) return 7;
      const char c = text_[position_];
      if (BackslashEscapesQuote && c == '\\' && position_ + 1 < end_) {
        ++position_;
        Line += text_[position_] == '\n';
        continue;
      }
      if (c == quote) break;
      Line += c == '\n';
    }
    attr.value = text_ + start;
    attr.value_length = position_ - start;
    ++position_;
    return 0;
  }
  // For "<a href=x/>" the value is "x/" and the '>' closes the tag; with SlashEndsValue it is "x"
  // and "/>" closes it. No line feeds need counting, as white space ends the value.
  const uint64_t start = position_;
  while (position_ < end_) {
    const char c = text_[position_];
    if (IsSpace(c) || c == '>' || (SlashEndsValue && c == '/')) break;
    ++position_;
  }
  if (position_ >= end_) return 7;
  attr.value = text_ + start;
  attr.value_length = position_ - start;
  return 0;
}

// Compares zero-terminated names, so it works only once ReadTag has finished the tag.
HtmlAttr* HtmlTagReader::FindAttr(const char* name) {
  for (uint64_t i = 0; i < AttrCount; ++i) {
    if (StrCompareNoCase(Attrs[i].name, name) == 0) return &Attrs[i];
  }
  return nullptr;
}

uint64_t HtmlTagReader::GetAttrInt(const char* name) {
  const HtmlAttr* attr = FindAttr(name);
  if (attr == nullptr || attr->value[0] == 0) return 0;
  uint64_t value = 0;
  for (const char* p = attr->value; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  return value;
}

// The array holds pointers to strings, so earlier results stay valid when it grows.
const char* HtmlTagReader::OwnText(const char* bytes, uint64_t n) {
  if (AppendBytesCopy(&owned_, bytes, n) != 0) return nullptr;
  return owned_.data[owned_.count - 1]->Text();
}

// The value is escaped here once; WriteToken leaves '&' alone and so does not escape it again. If
// memory runs out at the value, an attribute just added remains with the empty value.
int HtmlTagReader::SetAttr(const char* name, const char* value) {
  HtmlAttr* attr = FindAttr(name);
  if (attr == nullptr) {
    if (AttrCount >= kMaxAttrs) return RaiseError("Maximal number of attributes exceeded");
    const char* owned_name = OwnText(name, strlen(name));
    if (owned_name == nullptr) return 5;
    attr = &Attrs[AttrCount++];
    attr->name = owned_name;
    attr->value = BmStr::kEmptyText;
  }
  const BmStr escaped = XmlEscapeAttrValue(value);
  const char* owned_value = OwnText(escaped.Text(), escaped.length);
  if (owned_value == nullptr) return 5;
  attr->value = owned_value;
  return 0;
}

void HtmlTagReader::RemoveAttr(uint64_t i) {
  if (i >= AttrCount) return;
  for (uint64_t j = i + 1; j < AttrCount; ++j) Attrs[j - 1] = Attrs[j];
  --AttrCount;
}

// Trimming comes before decoding, so a blank written as "&#32;" at either end is kept. "  a b \n"
// gives "a b" with 2 leading and 2 trailing bytes.
void HtmlTagReader::GetTokenText(BmStr* out, uint64_t* leading, uint64_t* trailing) const {
  uint64_t lead = 0;
  uint64_t trail = 0;
  out->Free();
  if (!IsTag() && TokenKind == kTokenText) {
    const char* text = token_text_;
    const uint64_t n = token_length_;
    while (lead < n && IsSpace(text[lead])) ++lead;
    // A byte that is not white space exists at lead, which stops the backward loop before it runs
    // off the front.
    if (lead < n) {
      while (IsSpace(text[n - 1 - trail])) ++trail;
      DecodeHtmlEntities(CodePage, text + lead, n - lead - trail, out);
      // Converted after decoding, because the references were written in the page's own code page
      // and the string must be in a single one.
      if (!out->IsEmpty() && CodePage != 0 && CodePage != ProcessCodePage) {
        BmStr converted;
        DecodeCharsetStr(&converted, CodePage, *out);
        *out = std::move(converted);
      }
    }
  }
  if (leading != nullptr) *leading = lead;
  if (trailing != nullptr) *trailing = trail;
}

// A tag comes out in a uniform form: "<a href=x checked>" becomes "<a href="x" checked="">".
// Script content and other markup are copied byte for byte by the last line.
void HtmlTagReader::WriteToken(BmBlock* block) const {
  if (IsTag()) {
    PutBytes(block, "<", 1);
    PutText(block, TagName);
    for (uint64_t i = 0; i < AttrCount; ++i) {
      PutBytes(block, " ", 1);
      PutText(block, Attrs[i].name);
      PutBytes(block, "=\"", 2);
      WriteHtmlAttrValue(block, Attrs[i].value);
      PutBytes(block, "\"", 1);
    }
    if (!HasContent) PutBytes(block, "/", 1);
    PutBytes(block, ">", 1);
    return;
  }
  if (TokenKind == kTokenComment) {
    PutBytes(block, "<!--", 4);
    PutBytes(block, token_text_, token_length_);
    PutBytes(block, "-->", 3);
    return;
  }
  PutBytes(block, token_text_, token_length_);
}

// A charset attribute wins over http-equiv. When the answer is false *code_page is untouched,
// which PlainTextWriter relies on when it passes the reader's own CodePage.
bool HtmlTagReader::DetectMetaCharset(uint64_t* code_page) const {
  if (!IsTag() || StrCompareNoCase(TagName, "meta") != 0) return false;
  auto* self = const_cast<HtmlTagReader*>(this);  // FindAttr changes nothing
  BmStr name;
  if (const HtmlAttr* charset = self->FindAttr("charset")) {
    name = BmStr::FromText(charset->value);
  } else {
    const HtmlAttr* equiv = self->FindAttr("http-equiv");
    if (equiv == nullptr || StrCompareNoCase(equiv->value, "Content-Type") != 0) return false;
    const HtmlAttr* content = self->FindAttr("content");
    if (content == nullptr) return false;
    name = GetHeaderParam(content->value, "charset");
  }
  uint64_t found = 0;
  *code_page = BmStr::GetCodePage(name.Text(), &found) == 0 ? found : ProcessCodePage;
  return true;
}
