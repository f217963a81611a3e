// HtmlTagReader: the forgiving pull reader of HTML written by browsers, word
// processors and mail programs, and the attachments of compound HTML.
//
// Like the XML reader it holds the whole text and hands out one token at a
// time, but the only markup it refuses is an overlong tag: a '<' that
// starts no tag is text, bytes it cannot place inside a tag are skipped,
// values may be unquoted or missing, and names are compared without case.
// Tokens:
//
//   kind 0  a text run (also a lone '<')
//   kind 1  a comment, the text between "<!--" and "-->"
//   kind 2  "<!...>" or "<?...>" whole, or the raw content of a script
//           element when RawScript is set
//   tag     TagName set ("/x" for an end tag), AttrCount attributes
//
// Attribute names and values point into the text and stay raw HTML: no
// reference is decoded and no code page converted. A value without '=' is
// the empty text. SetAttr and the meta rewrite of a UTF-16 text allocate
// owned strings that live until the reader is destroyed.
//
// Name bytes are ASCII letters, digits, '-', ':' and '_' (a name may start
// with a digit). At most 64 attributes per tag: a longer tag is passed
// whole and refused with "More than 64 attributes in tag <name>" (8), so
// none of it is ever read as text; the next token is the one after it (the
// raw content of a refused script tag when RawScript is set).
// Unclosed comments, markup, tags, values and raw elements end the reading
// with 7. One thread at a time; no locks.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/owned_str_array.h"
#include "base/t_array.h"
#include "util/tag_text_reader.h"

class TFile;

struct HtmlAttr {
  const char* name = BmStr::kEmptyText;   // zero-terminated
  const char* value = BmStr::kEmptyText;  // zero-terminated, raw HTML text
  uint64_t name_length = 0;               // only while the tag is read
  uint64_t value_length = 0;
};

// One file of compound HTML: its relative path and its bytes.
struct HtmlAttachment {
  BmStr path;
  BmBlock data;
};

class HtmlTagReader : public TagTextReader {
 public:
  static constexpr uint64_t kMaxAttrs = 64;

  enum TokenKindValue : int32_t {
    kTokenText = 0,
    kTokenComment = 1,
    kTokenMarkup = 2,
  };

  HtmlTagReader();
  ~HtmlTagReader() override;

  // Reads the stream as the text and starts at its beginning; the switches
  // and owned strings stay, the attachments are dropped. CodePage becomes
  // the process code page, or 65001 for a text that begins with FF FE,
  // which is UTF-16LE and converted to UTF-8. A stream that announces bytes
  // and gives none answers 7; a read error is returned.
  [[nodiscard]] int LoadText(TFile* stream);
  [[nodiscard]] int LoadString(const BmStr& text);
  [[nodiscard]] int LoadBytes(const void* bytes, uint64_t n);
  // LoadString without the copy: the reader takes the string's buffer over
  // and leaves the string empty.
  [[nodiscard]] int LoadTaken(BmStr* text);
  // The loaded text, writable. The bytes before the current token's start
  // are read and not looked at again, so a rewrite may write its result
  // over them; the token itself and what follows must stay.
  char* TextBuffer() { return text_; }
  // Hands the text's buffer to *block (emptied first), size 0 and capacity
  // above TextLength(), and leaves the reader with the empty text.
  void ReleaseText(BmBlock* block);

  // 0 with a current token, 7 at the end of the text, 8 (raised) for a tag
  // with more than 64 attributes.
  [[nodiscard]] int NextToken();
  // NextToken passing over refused tags (their error cleared): the routines
  // that convert or rewrite a page drop such a tag and keep the rest.
  [[nodiscard]] int NextKeptToken();

  // The current tag's first attribute whose name equals name without case.
  HtmlAttr* FindAttr(const char* name);
  // The attribute as an unsigned decimal number; 0 when it is absent, empty
  // or holds anything but digits.
  uint64_t GetAttrInt(const char* name);
  // Sets the value of the attribute (added when missing). The value is
  // plain text and stored escaped as HTML. A 65th attribute raises
  // "Maximal number of attributes exceeded".
  [[nodiscard]] int SetAttr(const char* name, const char* value);
  // Removes attribute i; the others keep their order.
  void RemoveAttr(uint64_t i);

  // The text of a text token without leading and trailing white space,
  // references decoded, runs of white space as one blank, in the process
  // code page. Other tokens give the empty text. The counts say how many
  // bytes were dropped at each end (an all-white run is all leading).
  void GetTokenText(BmStr* out, uint64_t* leading = nullptr, uint64_t* trailing = nullptr) const;
  // Appends the current token as HTML. A tag is written with every value in
  // double quotes, escaped so that it cannot end early or hold a tag.
  void WriteToken(BmBlock* block) const;
  // True when the current tag is a meta tag that declares a charset; then
  // *code_page is its code page (the process code page for an unknown one).
  bool DetectMetaCharset(uint64_t* code_page) const;
  // From the current token on, the text of non-tag tokens is gathered and
  // read as a date after each addition (html_text.cpp). 0 with the date; 4
  // when more than 30 bytes gave no date; the reader's status otherwise.
  [[nodiscard]] int ReadTextAsDate(DateTime* out);

  // Attachments of compound HTML, in the order they were added.
  // The new record's path is a five-digit number not used by another record
  // followed by suffix; the data is copied.
  [[nodiscard]] int AddAttachment(const BmBlock& data, const char* suffix, BmStr* path);
  // The first record whose path equals path, '\' and '/' read as the same.
  HtmlAttachment* FindAttachment(const char* path);
  // One compound-attc element per record, each followed by CR LF.
  void WriteAttachments(BmBlock* block) const;
  void ClearAttachments();
  // Takes a record over (used by the compound readers).
  [[nodiscard]] int AppendAttachment(HtmlAttachment* record);

  bool SlashEndsValue = false;
  bool RawScript = false;
  bool BackslashEscapesQuote = false;
  HtmlAttr Attrs[kMaxAttrs];
  // Index of the '<' that ended the last text run or begins the current tag.
  uint64_t TagPos = 0;
  bool ConvertedFromUtf16 = false;
  TArray<HtmlAttachment*> Attachments;

 private:
  // Reads one attribute into *slot: 0, or 4 at the end of the tag, 7 at the
  // end of the text.
  [[nodiscard]] int ReadAttribute(HtmlAttr* slot);
  [[nodiscard]] int ReadTag(uint64_t lt);
  bool AtRawEndTag() const;
  // With RawScript set, a start tag named "script" makes its content the
  // next token, raw.
  void EnterRawIfScript(const char* tag_name);
  // An owned copy of bytes whose text lives until the reader is destroyed.
  const char* OwnText(const char* bytes, uint64_t n);
  void RewriteUtf16Meta();
  // The rest of a load once the bytes are the reader's: a text that begins
  // with FF FE is converted from UTF-16.
  [[nodiscard]] int ConvertIfUtf16();

  bool in_raw_ = false;
  BmStr raw_name_;
  OwnedStrArray owned_;
};

// Decodes references (an unknown one, or a '&' without ';' within 30 bytes,
// stays as written; an open reference at the very end is looked up without
// its ';') and turns each run of white space outside references into one
// blank, at the ends too.
void DecodeHtmlEntities(uint64_t code_page, const char* text, uint64_t length, BmStr* out);

// Appends a raw attribute value so that a browser reads the same value and
// nothing else: '"', '<' and '>' become references; references already in
// the value stay as they are.
void WriteHtmlAttrValue(BmBlock* block, const char* value);
