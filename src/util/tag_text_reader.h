// TagTextReader: what the XML and HTML pull readers share: the whole text
// held once in memory and read token by token, and the fields that describe
// the current token.
//
// The text is the loaded bytes followed by one zero byte; the readers write
// into it (zero bytes after names, blanks for zero bytes in text runs), so
// names point into it and live as long as the text. Destroying a reader
// through this type releases everything it holds, whichever reader it is.
// One thread at a time; no locks.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "util/bm_url.h"

class TFile;

class TagTextReader {
 public:
  TagTextReader(bool report_text, uint64_t code_page);
  TagTextReader(const TagTextReader&) = delete;
  TagTextReader& operator=(const TagTextReader&) = delete;
  virtual ~TagTextReader();

  bool IsTag() const { return TagName[0] != 0; }
  const char* TokenText() const { return token_text_; }
  uint64_t TokenLength() const { return token_length_; }
  uint64_t Position() const { return position_; }
  // Bytes of the loaded text; Position() equals it once everything is read.
  uint64_t TextLength() const { return end_; }

  // Text runs, comments and markup are tokens too when set; else only tags.
  bool ReportText;
  // The current tag's name as written ("/x" for an end tag); the empty text
  // for every other token.
  const char* TagName = BmStr::kEmptyText;
  // The current tag ended with '>' rather than "/>".
  bool HasContent = false;
  uint64_t AttrCount = 0;
  int32_t TokenKind = 0;
  BmUrl SourceUrl;
  // Line feeds passed so far.
  uint64_t Line = 0;
  uint64_t CodePage;

 protected:
  // Replaces the text by the rest of the stream. When the stream tells its
  // size, at most that many bytes are read and an early end keeps what
  // arrived; with empty_size_is_end a stream that announced bytes and gave
  // none answers 7. A read error is returned. Until it succeeds the reader
  // holds the empty text.
  [[nodiscard]] int ReadStreamText(TFile* stream, bool empty_size_is_end);
  // Replaces the text by the block's bytes (the reader's block takes them).
  [[nodiscard]] int ReplaceText(const char* bytes, uint64_t n);
  // Start of the text: position, Line and the token cleared.
  void RewindText();
  // Takes the text from the position up to the next '<' (or the end) as the
  // token: zero bytes in it become blanks and its line feeds are counted.
  // Answers whether a '<' follows; the position stays on it.
  bool TakeTextRun();
  static uint64_t CountLineFeeds(const char* p, uint64_t n);
  // Moves past white space (tab to carriage return, blank), counting lines.
  void SkipSpace();

  const char* token_text_ = BmStr::kEmptyText;
  uint64_t token_length_ = 0;
  uint64_t position_ = 0;
  BmBlock block_;
  char* text_;
  uint64_t end_ = 0;
};
