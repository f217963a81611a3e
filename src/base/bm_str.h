// BmStr: the narrow string of the whole server.
//
// Bytes are text in the process code page. `data` is null or a buffer of
// at least `length` + 1 bytes, byte `length` 0 (a text growing by SetLength
// gets room ahead, and a buffer taken over may be larger); the string is
// empty exactly when `length` is 0, in either the null form or a one-byte
// buffer. Copies keep bytes after an embedded zero. Buffers come from the
// allocator switch and may be handed to any owner that frees through it.
// One owner, one thread at a time; no sharing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bm_alloc.h"

class OwnedStrArray;
class BmBlock;

// The code page of all narrow text and the flag that it is UTF-8. The
// system code page of this platform is UTF-8, so a process starts in UTF-8
// mode; the settings reader may switch once at start-up, before other
// threads run.
extern uint64_t ProcessCodePage;
extern bool Utf8Mode;
// Sets both together.
void SetProcessCodePage(uint64_t code_page);

class BmStr {
 public:
  char* data = nullptr;
  uint64_t length = 0;

  BmStr() = default;
  // A null source gives the null form; otherwise an exact copy.
  BmStr(const BmStr& other);
  BmStr(BmStr&& other) noexcept : data(other.data), length(other.length) {
    other.data = nullptr;
    other.length = 0;
  }
  BmStr& operator=(const BmStr& other) { return Assign(other); }
  // Inline, even in the evaluator's largest functions: every value move
  // passes here.
  [[gnu::always_inline]] BmStr& operator=(BmStr&& other) noexcept {
    if (this != &other) {
      Free();
      data = other.data;
      length = other.length;
      other.data = nullptr;
      other.length = 0;
    }
    return *this;
  }
  ~BmStr() { Free(); }

  // Empty text gives the null form.
  static BmStr FromText(const char* text);
  // UTF-16 in the process code page; an empty result keeps a one-byte buffer.
  static BmStr FromWide(const char16_t* text);

  // Each leaves the target unchanged when its buffer cannot be resized.
  BmStr& Assign(const BmStr& source);
  BmStr& AssignText(const char* text);
  BmStr& AssignWide(const char16_t* text);
  [[nodiscard]] int AssignBytes(const void* bytes, uint64_t n);
  // Keeps the first min(old, n) bytes; bytes past the old end are undefined.
  [[nodiscard]] int SetLength(uint64_t n);
  // Gives the buffer back; the string is then the null empty form. Inline:
  // every value of a non-string kind has a null text, and dropping it must
  // not cost a call.
  void Free() {
    if (data != nullptr) {
      BmFreeBuffer(data);
      data = nullptr;
    }
    length = 0;
  }

  // Takes the block's bytes over without copying (one zero byte is appended
  // to the block first, its status recorded in the block) and leaves the
  // block empty; an empty block gives a one-byte buffer. When the zero byte
  // cannot be appended the string becomes the null form and the block keeps
  // its bytes.
  void TakeBlock(BmBlock* block);
  // Decodes the string's Base64 text into the block (base64.h); consumed,
  // when given, receives the number of characters taken.
  [[nodiscard]] int DecodeBase64(BmBlock* block, uint64_t* consumed = nullptr) const;

  // --- Case (bm_str_case.cpp) ---
  // Each returns a new string; an empty input gives a copy. The locale
  // mappings keep the number of UTF-16 units.
  BmStr ToUpper() const;
  // In UTF-8 mode per code point through the wide lower-case map; the result
  // may be longer in bytes than the input.
  BmStr ToLower() const;
  // First UTF-16 unit upper-cased, the others lower-cased.
  BmStr CapitalizeFirst() const;
  // First UTF-16 unit lower-cased, the others unchanged.
  BmStr LowerFirst() const;

  // Same byte length and equal without case: code point by code point in
  // UTF-8 mode, through `LowerCaseTable` otherwise. Allocates nothing.
  bool EqualsNoCase(const BmStr& other) const;
  // Folds A-Z only (the C locale). *count gets the prefix's length.
  bool BeginsWithNoCaseAnsi(const char* prefix, uint64_t* count = nullptr) const;
  // Byte comparison up to the suffix's length.
  bool EndsWith(const char* suffix) const;
  // Each tail byte equals the suffix byte or folds to the same byte through
  // `LowerCaseTable`, in either regime; an empty suffix always matches.
  bool EndsWithNoCaseByTable(const char* suffix) const;
  // Ends with domain at a label boundary (or domain begins with '.').
  bool EndsWithDomain(const char* domain) const;
  // Folds A-Z only; *position gets the byte position of the first
  // occurrence. An empty part is found at 0.
  bool FindNoCase(const char* part, uint64_t* position = nullptr) const;
  // The last occurrence of part that ends at or before byte p (p limited to
  // the length); an empty part is found at p itself.
  bool FindLast(const char* part, uint64_t p, uint64_t* position) const;
  // Some entry has the same bytes. Both consume the list: its entries are
  // deleted whatever the answer.
  bool IsOneOf(OwnedStrArray list) const;
  bool IsOneOfNoCase(OwnedStrArray list) const;

  // --- Numbers (bm_str_number.cpp) ---
  // Each returns 0 or 13 (invalid format); see number_text.h for the rules.
  [[nodiscard]] int ParseInt64(int64_t* value) const;
  [[nodiscard]] int ParseHex(uint64_t* value) const;
  [[nodiscard]] int ParseIntOrHex(uint64_t* value) const;
  // Four dotted numbers below 256; the first in bits 24-31.
  [[nodiscard]] int ParseIPv4(uint32_t* address) const;

  // --- Editing (bm_str_edit.cpp) ---
  // A character is a byte, or in UTF-8 mode a UTF-8 character (Truncate)
  // or a UTF-16 unit of the wide form (CharRange, LeftChars).
  // Shortens this string in place to its first n characters, never cutting
  // a UTF-8 character.
  void Truncate(uint32_t n);
  BmStr CharRange(uint64_t a, uint64_t b) const;
  BmStr LeftChars(uint64_t n) const;
  // Without byte i; a copy for an index at or past the end.
  BmStr RemoveAt(uint64_t i) const;
  // Every non-overlapping occurrence, left to right.
  BmStr Replace(const char* search, const char* replacement) const;
  BmStr ReplaceOne(const char* search, const char* replacement) const;
  BmStr ReplaceSuffix(const char* suffix, const char* replacement) const;
  // Leading (trailing) bytes equal to c; with c = 0 white space and zeros.
  BmStr TrimLeft(char c = 0) const;
  BmStr TrimRight(char c = 0) const;
  // The bytes between a leading and a trailing '"'; otherwise a copy.
  BmStr Unquote() const;
  BmStr UnquoteLeading() const;
  // Runs of white space become one blank; ends at the first zero byte.
  BmStr UnifySpaces() const;
  // Each ';' removed; the byte moving into its place is not examined.
  BmStr RemoveSemicolons() const;
  BmStr ToLf() const;
  BmStr ToCrLf() const;

  // --- Splitting (bm_str_split.cpp); the target is emptied first. The
  // lists answer 0, or 5 when memory ran out (the pieces made so far kept).
  int SplitBySeparator(const char* separator, OwnedStrArray* target) const;
  int SplitQuotedList(OwnedStrArray* target) const;
  // Splits at the first c; without one, before = the whole text and after
  // is empty. With quotes, a c inside double quotes does not count and both
  // halves are unquoted.
  void SplitAtChar(char c, BmStr* before, BmStr* after, bool quotes = false) const;
  enum SplitOptions : uint32_t {
    kSplitSkipQuotes = 1,
    kSplitSkipParentheses = 2,
    kSplitTrim = 4,
  };
  int SplitEx(char delimiter, uint32_t options, OwnedStrArray* target) const;

  // --- Wildcard patterns (bm_str_pattern.cpp); '*' is any run of bytes ---
  bool MatchesPattern(const char* pattern) const;
  bool MatchesPatternNoCase(const char* pattern) const;
  // Matches prefix '*' suffix without case; *out gets the part between.
  bool ExtractBySimplePattern(const char* pattern, BmStr* out = nullptr) const;

  // --- Charsets (charset.cpp) ---
  // The code page of a charset name, matched without ASCII case (charset.h
  // has the list); any other name, the empty one too, raises
  // "Unknown charset: " + name and returns 8.
  [[nodiscard]] static int GetCodePage(const char* name, uint64_t* code_page);
  // Converts bytes read from a file to the process code page in place: a
  // UTF-16LE or UTF-8 byte-order mark, else any byte above 127 (read in the
  // default text-file code page), decides the source; pure ASCII stays.
  void DecodeUnicodeText();

  // The zero-terminated text; a shared empty text for the null form.
  const char* Text() const { return data != nullptr ? data : kEmptyText; }
  bool IsEmpty() const { return length == 0; }

  // Declared without its size: where the compiler sees that a text is
  // the null form, a size of 1 here made it warn that comparing Text()
  // with a longer literal can never match (-Wstring-compare).
  static const char kEmptyText[];

 private:
  // The buffer size SetLength asks for: at least n + 1.
  uint64_t BufferSizeFor(uint64_t n) const;
};

// a followed by b, b's terminator included; a copy of a when b is empty.
// The null form when memory runs out or the result would reach
// kMaxBufferBytes (bm_alloc.h).
BmStr StrConcat(const BmStr& a, const BmStr& b);
// The text t followed by b; the same failures.
BmStr StrConcatText(const char* t, const BmStr& b);
