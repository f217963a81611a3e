/*
 * Reads XML token by token inside one writable text buffer. A load fills the buffer and resets the
 * state; each NextToken then moves position_ past one token and describes it in TagName, Attrs,
 * token_text_ and token_length_. Tag and attribute names point into the buffer and are ended by
 * zero bytes written over it, so they hold until the next load, while attribute values are decoded
 * copies. NextTag, SkipElement and the text collectors are loops over NextToken. Script access
 * goes through three handler tables keyed by name atom.
 */
#include "util/xm_tag_reader.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <string>

#include "base/bm_alloc.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "base/utf8_char.h"
#include "platform/code_page.h"
#include "util/html_entity.h"
#include "util/ui_language_hooks.h"
#include "util/xml_writer.h"

// GetProperty, SetProperty and CallMethod look their handlers up here by name atom; a name without
// a handler gives 15.
MemberHandlerTable XmTagReaderGetterTable;
MemberHandlerTable XmTagReaderSetterTable;
MemberHandlerTable XmTagReaderMethodTable;

namespace {

// The byte classes the reader uses are the same in both character sets:
// ASCII white space, ASCII letters and digits, and the fixed high bytes
// that may appear in names whatever the code page.
struct ByteClasses {
  std::array<bool, 256> space{};
  std::array<bool, 256> name_start{};
  std::array<bool, 256> name{};
};

constexpr ByteClasses MakeByteClasses() {
  ByteClasses t;
  for (int c = 0x09; c <= 0x0D; ++c) t.space[c] = true;
  t.space[' '] = true;
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool high = c == 0xA8 || c == 0xB8 || c >= 0xC0;
    // A colon counts as a letter, so a prefixed name such as "x:a" is read as one name;
    // GetLocalName cuts the prefix off later.
    t.name_start[c] = letter || high || c == '_' || c == ':';
    t.name[c] = t.name_start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  return t;
}

constexpr ByteClasses kClasses = MakeByteClasses();

// The cast matters where char is signed: a byte such as 0xE0 would otherwise index before the
// table.
inline bool IsXmlSpace(char c) { return kClasses.space[static_cast<uint8_t>(c)]; }

// The name characters of XML 1.0 above ASCII, as code point ranges.
struct CodePointRange {
  // Both ends belong to the range.
  uint32_t first;
  uint32_t last;
};
constexpr CodePointRange kNameStartRanges[] = {
    {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
    {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
    {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
};
constexpr CodePointRange kNameOnlyRanges[] = {
    {0xB7, 0xB7},
    {0x300, 0x36F},
    {0x203F, 0x2040},
};

template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], uint32_t c) {
  for (const CodePointRange& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// The bytes of the name character at p, 0 when it is none. In a UTF-8 text a
// character above ASCII is decoded and judged by its code point, so that a
// no-break space or a stray continuation byte ends a name; only the
// shortest form counts, so one name has one spelling. In a single-byte
// code page the fixed high bytes cover Cyrillic. The text's terminating zero
// ends every name.
uint64_t NameCharLength(const char* p, bool utf8, bool start) {
  const auto b = static_cast<uint8_t>(*p);
  if (!utf8 || b < 0x80) return (start ? kClasses.name_start[b] : kClasses.name[b]) ? 1 : 0;
  uint32_t c = 0;
  int count = 0;
  if (!Utf8DecodeChar(p, &c, &count)) return 0;
  // Indexed by the number of bytes: the smallest code point that needs that many. The bytes C0 AF
  // would spell 0x2F in two bytes, which is below 0x80, so they are no name character.
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[count]) return 0;
  // The second list holds characters that may continue a name but not begin one, such as the
  // middle dot 0xB7.
  const bool name = InRanges(kNameStartRanges, c) || (!start && InRanges(kNameOnlyRanges, c));
  return name ? static_cast<uint64_t>(count) : 0;
}

// A reference name goes to the lookup as a zero-terminated copy; a name
// with a zero byte inside would be read short, so it never decodes.
constexpr uint64_t kMaxXmlReferenceName = 29;

void PutDecoded(BmBlock* block, const char* bytes, uint64_t n) {
  // n is 0 when two references touch, as in "&lt;&gt;", where nothing lies between them to copy.
  uint64_t count = 0;
  if (n != 0) (void)block->Write(bytes, n, &count);  // room was reserved
}

bool EqualNoCase(const char* a, const char* b) {
  return Utf8Mode ? Utf8EqualNoCase(a, b) : strcasecmp(a, b) == 0;
}

int RaiseText(const std::string& message) { return RaiseError(message.c_str()); }

}  // namespace

// Copies the stretches between references and puts the decoded character in place of each
// reference it knows. In "a&lt;b" the "a" is copied, "<" is written, pending moves to 5 and the
// final "b" follows after the loop. A reference the lookup does not know stays as written. When
// the reservation fails *out is left unchanged.
void DecodeXmlEntities(uint64_t code_page, const char* text, uint64_t length, BmStr* out) {
  const void* first = length == 0 ? nullptr : memchr(text, '&', length);
  if (first == nullptr) {
    (void)out->AssignBytes(text, length);  // unchanged when memory runs out
    return;
  }
  // References never grow: the longest character (4 bytes) needs a name of
  // at least 4 bytes around it.
  BmBlock block;
  if (block.Reserve(length + 1) != 0) return;
  uint64_t pending = 0;  // start of the bytes not yet copied
  uint64_t i = static_cast<uint64_t>(static_cast<const char*>(first) - text);
  while (i < length) {
    // After a skip i may stand on any byte, so the next '&' is searched first; without one the
    // loop ends and the tail is copied below.
    if (text[i] != '&') {
      const void* next = memchr(text + i, '&', length - i);
      if (next == nullptr) break;
      i = static_cast<uint64_t>(static_cast<const char*>(next) - text);
    }
    // The window covers the 30 bytes after '&': a name of up to 29 and its ';'. This bound is what
    // makes the name and its zero fit the 30-byte buffer below.
    const uint64_t window_end =
        i + 1 + kMaxXmlReferenceName + 1 < length ? i + 1 + kMaxXmlReferenceName + 1 : length;
    const void* semi = memchr(text + i + 1, ';', window_end - (i + 1));
    if (semi == nullptr) {
      // No ';' among the 30 bytes after '&' (or before the end): they stay
      // as written, and a '&' among them starts nothing.
      i = window_end;
      continue;
    }
    const auto name_end = static_cast<uint64_t>(static_cast<const char*>(semi) - text);
    const uint64_t name_length = name_end - (i + 1);
    char name[kMaxXmlReferenceName + 1];
    memcpy(name, text + i + 1, name_length);
    name[name_length] = 0;
    char character[kHtmlEntityMaxBytes];
    uint64_t character_length = 0;
    if (memchr(name, 0, name_length) == nullptr &&
        LookupHtmlEntity(code_page, name, character, &character_length) == 0) {
      PutDecoded(&block, text + pending, i - pending);
      PutDecoded(&block, character, character_length);
      pending = name_end + 1;
    }
    // When the lookup failed pending has not moved, so these bytes go out unchanged with the next
    // stretch.
    i = name_end + 1;
  }
  PutDecoded(&block, text + pending, length - pending);
  out->TakeBlock(&block);
}

XmTagReader::XmTagReader() : TagTextReader(false, ProcessCodePage) {}

XmTagReader::~XmTagReader() = default;

int XmTagReader::GetProperty(uint64_t atom, BmVariant* out) {
  NativeMemberHandler handler = XmTagReaderGetterTable.Find(atom);
  if (handler == nullptr) return 15;
  return handler(this, nullptr, nullptr, out);
}

// Setters share the handler signature of methods, so the value travels as an argument list of one.
// The list is freed whatever the handler returns.
int XmTagReader::SetProperty(uint64_t atom, const BmVariant& value) {
  NativeMemberHandler handler = XmTagReaderSetterTable.Find(atom);
  if (handler == nullptr) return 15;
  VariantArray args;
  if (int status = AppendVariantCopy(&args, value)) return status;
  BmVariant ignored;
  int status = handler(this, &args, nullptr, &ignored);
  FreeVariantArray(&args);
  return status;
}

int XmTagReader::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos& /*position*/, BmVariant* result) {
  NativeMemberHandler handler = XmTagReaderMethodTable.Find(atom);
  if (handler == nullptr) return 15;
  return handler(this, args, env, result);
}

// Reads the whole stream, turns UTF-16 text into the process code page and resets everything that
// described the former text. It does not read a first token; NextToken does that.
int XmTagReader::LoadText(TFile* stream, const BmUrl& source_url) {
  // Until the text is complete the reader holds nothing readable.
  if (int status = ReadStreamText(stream, false)) return status;
  if (end_ >= 2 && static_cast<uint8_t>(text_[0]) == 0xFF &&
      static_cast<uint8_t>(text_[1]) == 0xFE) {
    // An odd byte at the end is dropped: 7 bytes with the mark leave 5, which makes 2 units.
    const uint64_t units = (end_ - 2) / 2;
    std::basic_string<char16_t> wide(units, u'\0');
    // Copied out because text_ + 2 need not be aligned for 16-bit units.
    memcpy(wide.data(), text_ + 2, units * sizeof(char16_t));
    BmStr converted;
    WideToCodePage(ProcessCodePage, wide.data(), static_cast<int64_t>(units), &converted);
    if (int status = ReplaceText(converted.Text(), converted.length)) return status;
    // The text is now in the process code page; with the old value attribute values and texts
    // would be converted a second time.
    CodePage = ProcessCodePage;
  }

  SourceUrl = source_url;
  // Zero means that GetSourcePos has yet to make the atom for the new URL.
  source_atom_ = 0;
  Line = 0;
  // The old name pointed into the former text and must not outlive it.
  TagName = BmStr::kEmptyText;
  HasContent = false;
  AttrCount = 0;
  token_text_ = text_;
  token_length_ = 0;
  return 0;
}

int XmTagReader::LoadBytes(const void* bytes, uint64_t n, const BmUrl& source_url) {
  TReadBufFile stream(bytes, n);
  return LoadText(&stream, source_url);
}

// Takes the bytes from position_ up to the terminator as the token: "a--b-->" with "-->" gives a
// length of 4. The caller has set token_text_ to the same position. On success position_ is past
// the terminator and Line has counted the feeds before it; on failure nothing has changed.
bool XmTagReader::ReadDelimited(const char* terminator, uint64_t terminator_length) {
  const void* found = memmem(text_ + position_, end_ - position_, terminator, terminator_length);
  if (found == nullptr) return false;
  const auto stop = static_cast<uint64_t>(static_cast<const char*>(found) - text_);
  token_length_ = stop - position_;
  Line += CountLineFeeds(text_ + position_, token_length_);
  position_ = stop + terminator_length;
  return true;
}

// Advances to the next token worth reporting: 0 when there is one, 7 when the text ends, even in
// the middle of a token, and 13 for a document type left open. Tokens that are empty or not asked
// for are passed over inside the loop.
int XmTagReader::NextToken() {
  TagName = BmStr::kEmptyText;
  HasContent = false;
  AttrCount = 0;
  for (;;) {
    token_text_ = text_ + position_;
    token_length_ = 0;
    if (position_ >= end_) return 7;

    if (!TakeTextRun()) return 7;  // a text after the last tag is never a token
    // Without ReportText the run is skipped, but TakeTextRun has already moved past it to the next
    // '<'.
    if (ReportText && token_length_ != 0) {
      TokenKind = kTokenText;
      return 0;
    }

    ++position_;  // the '<'
    if (position_ >= end_) return 7;
    const char* p = text_ + position_;
    const uint64_t left = end_ - position_;
    if (left >= 3 && memcmp(p, "!--", 3) == 0) {
      position_ += 3;
      token_text_ = text_ + position_;
      if (!ReadDelimited("-->", 3)) return 7;
      if (ReportText && token_length_ != 0) {
        TokenKind = kTokenComment;
        return 0;
      }
      continue;
    }
    if (left >= 8 && memcmp(p, "![CDATA[", 8) == 0) {
      position_ += 8;
      token_text_ = text_ + position_;
      if (!ReadDelimited("]]>", 3)) return 7;
      if (ReportText && token_length_ != 0) {
        TokenKind = kTokenCData;
        return 0;
      }
      continue;
    }
    if (left >= 8 && memcmp(p, "!DOCTYPE", 8) == 0) {
      position_ += 8;
      token_text_ = text_ + position_;
      // A declaration left open (an unclosed quote or subset) would
      // otherwise swallow the whole document in silence.
      if (!SkipDoctype()) return 13;
      continue;
    }
    if (*p == '?') {
      ++position_;
      token_text_ = text_ + position_;
      if (!ReadDelimited("?>", 2)) return 7;
      if (token_length_ == 0) continue;
      TokenKind = kTokenInstruction;
      // Runs even when ReportText is off, since the declared encoding decides how later names,
      // values and texts are decoded.
      if (int status = ApplyDeclaration()) return status;
      if (ReportText) {
        HasContent = true;
        return 0;
      }
      continue;
    }
    // Reading a tag leaves TokenKind as it was, so callers have to test IsTag before they look at
    // the kind.
    return ReadTag();
  }
}

// In <!DOCTYPE a [<!ENTITY b ">">]> the quoted '>' is jumped over, the next one lies inside the
// subset, and only the '>' after ']' ends the declaration. Only then do token_length_, Line and
// position_ change; a false result leaves them alone.
bool XmTagReader::SkipDoctype() {
  // The declaration ends at the first '>' outside quotes and outside its
  // internal subset; inside the subset a ']' ends it only outside quotes,
  // comments and processing instructions, whose text may hold anything.
  bool in_subset = false;
  uint64_t i = position_;
  while (i < end_) {
    const char c = text_[i];
    const char* rest = text_ + i;
    const uint64_t left = end_ - i;
    const char* close = nullptr;
    uint64_t close_length = 0;
    if (c == '"' || c == '\'') {
      close = c == '"' ? "\"" : "'";
      close_length = 1;
    } else if (in_subset && left >= 4 && memcmp(rest, "<!--", 4) == 0) {
      close = "-->";
      close_length = 3;
    } else if (in_subset && left >= 2 && memcmp(rest, "<?", 2) == 0) {
      close = "?>";
      close_length = 2;
    }
    if (close != nullptr) {
      // The search starts behind the opening mark, so a quote does not find itself and the dashes
      // of "<!--" are not taken for part of "-->".
      const uint64_t open_length = c == '<' ? (rest[1] == '!' ? 4 : 2) : 1;
      const void* found = memmem(rest + open_length, left - open_length, close, close_length);
      if (found == nullptr) break;
      i = static_cast<uint64_t>(static_cast<const char*>(found) - text_) + close_length;
      continue;
    }
    if (c == '[' && !in_subset) {
      in_subset = true;
    } else if (c == ']' && in_subset) {
      in_subset = false;
    } else if (c == '>' && !in_subset) {
      token_length_ = i - position_;
      Line += CountLineFeeds(text_ + position_, token_length_);
      position_ = i + 1;
      return true;
    }
    ++i;
  }
  return false;
}

// Sets CodePage from the encoding named in an instruction that begins with "xml". Without an
// encoding the page stays as it is; a name that GetCodePage refuses ends the reading with its
// status.
int XmTagReader::ApplyDeclaration() {
  const char* pi = token_text_;
  const uint64_t n = token_length_;
  if (n < 3 || strncasecmp(pi, "xml", 3) != 0) return 0;
  static constexpr char kPattern[] = "encoding=";
  constexpr uint64_t kPatternLength = sizeof kPattern - 1;
  // The whole text is searched for a double-quoted value first, then again for a single-quoted
  // one.
  for (char quote : {'"', '\''}) {
    // The bound leaves room for the quote after the pattern, so pi[i + kPatternLength] stays
    // inside the token.
    for (uint64_t i = 0; i + kPatternLength < n; ++i) {
      if (pi[i + kPatternLength] != quote || strncasecmp(pi + i, kPattern, kPatternLength) != 0) {
        continue;
      }
      // In xml version="1.0" encoding="utf-8" the pattern is found at 18, so the name starts at 18
      // + 9 + 1 = 28 and runs for 5 bytes.
      const uint64_t start = i + kPatternLength + 1;
      const void* close = memchr(pi + start, quote, n - start);
      if (close == nullptr) return 13;
      BmStr name;
      if (int status = name.AssignBytes(
              pi + start, static_cast<uint64_t>(static_cast<const char*>(close) - (pi + start)))) {
        return status;
      }
      // A marked UTF-16 text was converted when it was loaded, so the declared name no longer
      // describes the buffer and CodePage must stay.
      if (name.IsEmpty() || strcasecmp(name.Text(), "utf-16") == 0) return 0;
      uint64_t code_page = 0;
      if (int status = BmStr::GetCodePage(name.Text(), &code_page)) return status;
      CodePage = code_page;
      return 0;
    }
  }
  return 0;
}

// Reads a start, end or empty tag with its attributes. The name begins at the byte after '<', so
// "</b>" gives the TagName "/b", which SkipElement uses to recognise end tags. TagName is set
// last; when the tag is faulty it stays empty.
int XmTagReader::ReadTag() {
  char* name = text_ + position_;  // the byte after '<'
  if (*name == '/') ++position_;
  if (position_ >= end_) return 7;
  const char first = text_[position_];
  if (NameCharLength(text_ + position_, IsUtf8Text(), true) == 0) {
    return RaiseText("Invalid tag character: " +
                     std::to_string(static_cast<unsigned>(static_cast<uint8_t>(first))));
  }
  const uint64_t name_start = position_;
  SkipName();
  const uint64_t name_end = position_;
  for (;;) {
    // 0 means one more attribute was stored, 4 that the tag has ended; anything else is a failure.
    // The name goes along with its length because it has no terminating zero yet.
    int status = ReadAttribute(text_ + name_start, name_end - name_start);
    if (status == 4) break;
    if (status != 0) return status;
  }
  // Waits until the attributes are read: in "<a>" this zero overwrites the '>' that ReadAttribute
  // still had to see.
  text_[name_end] = 0;
  TagName = name;
  return 0;
}

// Reads one attribute into the next slot, or the end of the tag. HasContent becomes true for ">"
// and stays false for "/>". The end of the text gives 7, and malformed input raises an error.
int XmTagReader::ReadAttribute(const char* tag_name, uint64_t tag_name_length) {
  SkipSpace();
  if (position_ >= end_) return 7;
  const char c = text_[position_];
  if (c == '>') {
    ++position_;
    HasContent = true;
    return 4;
  }
  if (c == '/') {
    if (position_ + 1 >= end_) return 7;
    if (text_[position_ + 1] == '>') {
      position_ += 2;
      return 4;
    }
    return RaiseError("\">\" expected after \"/\"");
  }
  // Tested after the end of the tag, so a tag with exactly kMaxAttrs attributes still passes.
  if (AttrCount == kMaxAttrs) {
    return RaiseText("More than " + std::to_string(kMaxAttrs) + " attributes in tag <" +
                     std::string(tag_name, tag_name_length) + ">");
  }
  if (NameCharLength(text_ + position_, IsUtf8Text(), true) == 0) {
    return RaiseError("Invalid attribute name character.");
  }
  const uint64_t name_start = position_;
  SkipName();
  const uint64_t name_end = position_;
  XmTagAttr& slot = Attrs[AttrCount++];

  SkipSpace();
  if (position_ >= end_) return 7;
  if (text_[position_] != '=') return RaiseError("Attribute value expected.");
  ++position_;
  slot.name = text_ + name_start;
  // Written only once the '=' has been passed, since in a="1" this is the very byte that held it.
  text_[name_end] = 0;

  SkipSpace();
  if (position_ >= end_) return 7;
  const char quote = text_[position_];
  if (quote != '"' && quote != '\'') {
    return RaiseText(std::string("Attribute \"") + slot.name + "\": quoted string expected.");
  }
  // Taken before the feeds inside the value are counted, so it is the line on which the value
  // starts.
  slot.line = Line;
  ++position_;
  token_text_ = text_ + position_;
  // Only the quote that opened the value closes it; the other quote, '<' and '>' are ordinary
  // bytes inside.
  const void* close = memchr(token_text_, quote, end_ - position_);
  if (close == nullptr) return 7;
  token_length_ = static_cast<uint64_t>(static_cast<const char*>(close) - token_text_);
  Line += CountLineFeeds(token_text_, token_length_);
  position_ += token_length_ + 1;

  // References are decoded in the text's own code page first, so that the conversion below covers
  // the decoded characters and the bytes around them alike.
  DecodeXmlEntities(CodePage, token_text_, token_length_, &slot.value);
  if (CodePage != ProcessCodePage) {
    BmStr converted;
    DecodeCharsetStr(&converted, CodePage, slot.value);
    slot.value = std::move(converted);
  }
  return 0;
}

void XmTagReader::SkipName() {
  const bool utf8 = IsUtf8Text();
  while (uint64_t n = NameCharLength(text_ + position_, utf8, false)) position_ += n;
}

bool XmTagReader::IsUtf8Text() const {
  return platform::ResolveCodePage(CodePage) == platform::kCodePageUtf8;
}

// Stays put when the current token is already a tag; to get past that tag a caller uses NextToken
// or SkipElement.
int XmTagReader::NextTag() {
  while (!IsTag()) {
    if (int status = NextToken()) return status;
  }
  return 0;
}

namespace {

// The names of the open elements, innermost last. Names point into the
// text, which stays put, so nesting costs one pointer per level and no
// stack frame; the storage doubles, so hostile depth stays linear.
class OpenElements {
 public:
  OpenElements() = default;
  // The class owns names_ through a bare pointer, and a copy would free the same buffer twice.
  OpenElements(const OpenElements&) = delete;
  OpenElements& operator=(const OpenElements&) = delete;
  ~OpenElements() { BmFreeBuffer(names_); }

  [[nodiscard]] int Push(const char* name) {
    if (count_ == capacity_) {
      // Capacity runs 16, 32, 64 and so on. It is raised only after the reallocation succeeded, so
      // a failed Push leaves the count and capacity as they were.
      const uint64_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
      if (int status = ReallocBuffer(&names_, grown * sizeof(const char*))) return status;
      capacity_ = grown;
    }
    names_[count_++] = name;
    return 0;
  }
  // Top and Pop need at least one open element; SkipElement returns as soon as the stack is empty.
  const char* Top() const { return names_[count_ - 1]; }
  void Pop() { --count_; }
  bool Empty() const { return count_ == 0; }

 private:
  const char** names_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace

// Moves from a start tag to the token after its matching end tag; on an empty element or a token
// that is no tag it just advances by one. In <a><b/><c></c></a><d> it starts on a, pushes and pops
// c, never pushes b, and stops on d. When nothing follows the end tag the result is 7.
int XmTagReader::SkipElement() {
  if (!IsTag() || !HasContent) return NextToken();
  OpenElements open;
  if (int status = open.Push(TagName)) return status;
  if (int status = NextToken()) return status;
  for (;;) {
    if (IsTag() && TagName[0] == '/') {
      // The names must match byte for byte once the '/' is passed over; crossed elements such as
      // <a><b></a> give 13.
      if (strcmp(TagName + 1, open.Top()) != 0) return 13;
      open.Pop();
      if (int status = NextToken()) return status;
      if (open.Empty()) return 0;
      continue;
    }
    // End tags carry HasContent as well, so they have to be dealt with before this test or they
    // would be pushed.
    if (IsTag() && HasContent) {
      if (int status = open.Push(TagName)) return status;
    }
    if (int status = NextToken()) return status;
  }
}

// Gives the decoded text of a text or CDATA token. Tags, comments and instructions give an empty
// string and zero counts. The result is in the process code page unless keep_code_page is set.
void XmTagReader::GetTokenText(BmStr* out, uint64_t* leading, uint64_t* trailing, bool keep_blanks,
                               bool keep_code_page) const {
  if (leading != nullptr) *leading = 0;
  if (trailing != nullptr) *trailing = 0;
  out->Free();
  if (IsTag()) return;
  // CDATA is taken byte for byte: neither trimmed nor searched for references.
  if (TokenKind == kTokenCData) {
    (void)out->AssignBytes(token_text_, token_length_);  // empty when memory runs out
  } else if (TokenKind == kTokenText) {
    uint64_t first = 0;
    uint64_t last = token_length_;
    // Trimming at the front stops at a space, at the end it takes spaces too: the six bytes of
    // "\n\t a \n" give " a" with *leading 2 and *trailing 2. It works on the undecoded text, so
    // white space written as a reference is kept.
    if (!keep_blanks) {
      while (first < last && IsXmlSpace(token_text_[first]) && token_text_[first] != ' ') ++first;
      while (last > first && IsXmlSpace(token_text_[last - 1])) --last;
      if (leading != nullptr) *leading = first;
      if (trailing != nullptr) *trailing = token_length_ - last;
    }
    DecodeXmlEntities(CodePage, token_text_ + first, last - first, out);
  } else {
    return;
  }
  if (!keep_code_page && !out->IsEmpty() && CodePage != ProcessCodePage) {
    BmStr converted;
    DecodeCharsetStr(&converted, CodePage, *out);
    *out = std::move(converted);
  }
}

// Joins the texts from the current token on until a tag with the given name, compared without
// regard to case. An end tag is named with its slash, as "/p". The reader stays on the tag found,
// so a second call with the same name returns at once with an empty text. Any other tag is passed
// over, or is an error with any_tag_fails.
int XmTagReader::CollectText(const char* name, BmStr* out, bool any_tag_fails) {
  if (name == nullptr || name[0] == 0) return 3;
  std::string text;
  // Each way out of the loop goes through here, so the text gathered so far reaches *out on a
  // failure too.
  auto finish = [&](int status) {
    (void)out->AssignBytes(text.data(), text.size());  // empty when memory runs out
    return status;
  };
  for (;;) {
    if (IsTag()) {
      if (EqualNoCase(TagName, name)) return finish(0);
      if (any_tag_fails) return finish(RaiseText(std::string("<") + name + "> tag expected"));
    } else if (TokenKind == kTokenText || TokenKind == kTokenCData) {
      BmStr run_text;
      GetTokenText(&run_text);
      text.append(run_text.Text(), run_text.length);
    }
    if (int status = NextToken()) return finish(status);
  }
}

int XmTagReader::CollectTextUntilTag(const char* name, BmStr* out) {
  return CollectText(name, out, false);
}

int XmTagReader::ReadTextUntilTag(const char* name, BmStr* out) {
  return CollectText(name, out, true);
}

// "x:a" gives "a"; a name without a colon is returned whole, and without a current tag the result
// is empty.
void XmTagReader::GetLocalName(BmStr* out) const {
  const char* colon = strchr(TagName, ':');
  out->AssignText(colon != nullptr ? colon + 1 : TagName);
}

// Case matters, and of two attributes with the same name the first is found.
XmTagAttr* XmTagReader::FindAttr(const char* name) {
  for (uint64_t i = 0; i < AttrCount; ++i) {
    if (strcmp(Attrs[i].name, name) == 0) return &Attrs[i];
  }
  return nullptr;
}

// Picks the value for the user's language. For "title" and the language "de" it tries
// "lang-de:title", then looks up the plain value in the loaded UI texts, then takes
// "lang-en:title" and last the plain attribute. Without a plain attribute the result is null
// unless the first attempt succeeded.
XmTagAttr* XmTagReader::FindLocalizedAttr(const char* name) {
  const UiLanguageHooks& hooks = GetUiLanguageHooks();
  const BmStr language = hooks.ui_language != nullptr ? hooks.ui_language() : BmStr();
  const std::string localized = std::string("lang-") + language.Text() + ":" + name;
  if (XmTagAttr* attr = FindAttr(localized.c_str())) return attr;
  XmTagAttr* plain = FindAttr(name);
  // A value with "##" in it is returned as it is, ahead of any lookup and of the English
  // attribute.
  if (plain == nullptr || strstr(plain->value.Text(), "##") != nullptr) return plain;
  if (hooks.ui_texts_loaded == nullptr || !hooks.ui_texts_loaded()) return plain;
  XmTagAttr* english = FindAttr((std::string("lang-en:") + name).c_str());
  BmStr found;
  if (hooks.find_ui_text_value != nullptr &&
      hooks.find_ui_text_value(plain->value, english != nullptr ? english->value : BmStr(),
                               &found)) {
    // This changes the slot itself, so a later FindAttr or WriteToken on the same tag sees the UI
    // text as well.
    plain->value = std::move(found);
    return plain;
  }
  return english != nullptr ? english : plain;
}

// The atom is made on the first request and kept until the next load, so a document whose
// positions nobody asks for costs none.
JsSourcePos XmTagReader::GetSourcePos() {
  if (source_atom_ == 0 && !SourceUrl.scheme.IsEmpty()) {
    const uint64_t atom = SourceUrl.ToAtom();
    if (atom != NameAtomTable::kNoAtom) source_atom_ = atom;  // else "Unknown source" this time
  }
  return JsSourcePos{source_atom_, static_cast<int64_t>(Line)};
}

// Makes the other reader stand on the same token with the same position, so that one of the two
// can read ahead while the other stays.
void XmTagReader::CopyStateTo(XmTagReader* other) const {
  other->block_.Assign(block_);
  // Equal sizes show that the bytes were copied. Otherwise the other reader keeps pointing into
  // this reader's text and must not be used after that is gone.
  const bool own = block_.size != 0 && other->block_.size == block_.size;
  char* text = own ? reinterpret_cast<char*>(other->block_.data) : text_;
  // Pointers into this reader's text move to the same offsets of the copy,
  // so the copy reads on by itself.
  auto rebase = [this, text](const char* p) -> const char* {
    // Pointers from elsewhere, such as the shared empty text, are kept. The end itself counts as
    // inside because an empty token can start there.
    return p >= text_ && p <= text_ + end_ ? text + (p - text_) : p;
  };
  other->ReportText = ReportText;
  other->TagName = rebase(TagName);
  other->HasContent = HasContent;
  other->AttrCount = AttrCount;
  // Covers all slots and not just those in use, so that no stale name in the copy still points
  // into this text.
  for (uint64_t i = 0; i < kMaxAttrs; ++i) {
    other->Attrs[i].name = rebase(Attrs[i].name);
    other->Attrs[i].value = Attrs[i].value;
    other->Attrs[i].line = Attrs[i].line;
  }
  other->token_text_ = rebase(token_text_);
  other->token_length_ = token_length_;
  other->TokenKind = TokenKind;
  other->SourceUrl = SourceUrl;
  other->source_atom_ = source_atom_;
  // An offset and not a pointer, so it fits either buffer.
  other->position_ = position_;
  other->Line = Line;
  other->CodePage = CodePage;
  other->text_ = text;
  other->end_ = end_;
}

// Writes the current token back as XML. Attribute values are escaped again and put in double
// quotes whatever the source used, so <a b='1'/> comes out as <a b="1"/>.
void XmTagReader::WriteToken(BmBlock* block) const {
  auto put = [block](const char* bytes, uint64_t n) {
    uint64_t count = 0;
    // Only failures are stored, so a later write that succeeds does not hide an earlier error; the
    // caller checks the block's status at the end.
    if (int status = block->Write(bytes, n, &count)) block->status = status;
  };
  auto put_text = [&put](const char* text) { put(text, strlen(text)); };
  if (IsTag()) {
    put_text("<");
    put_text(TagName);
    for (uint64_t i = 0; i < AttrCount; ++i) {
      put_text(" ");
      put_text(Attrs[i].name);
      put_text("=\"");
      XmlEscapeAttrValueToBlock(Attrs[i].value, block);
      put_text("\"");
    }
    // End tags have HasContent set, so the name "/a" comes out as "</a>".
    put_text(HasContent ? ">" : "/>");
    return;
  }
  switch (TokenKind) {
    case kTokenComment:
      put_text("<!--");
      put(token_text_, token_length_);
      put_text("-->");
      break;
    case kTokenInstruction:
      put_text("<?");
      put(token_text_, token_length_);
      put_text("?>");
      break;
    case kTokenCData:
      put_text("<![CDATA[");
      put(token_text_, token_length_);
      put_text("]]>");
      break;
    default:
      // Text goes out as the raw bytes of the source, with its references still in place, and so
      // needs no escaping.
      put(token_text_, token_length_);
      break;
  }
}
