// BmStr: the narrow string of the whole server.
//
// Bytes are text in the process code page. `data` is null or an exact-size
// buffer of `length` + 1 bytes ending in 0; the string is empty exactly when
// `length` is 0, in either the null form or a one-byte buffer. Copies keep
// bytes after an embedded zero. Buffers come from the allocator switch and
// may be handed to any owner that frees through it. One owner, one thread at
// a time; no sharing.
#pragma once

#include <cstddef>
#include <cstdint>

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
  BmStr& operator=(BmStr&& other) noexcept;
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
  // Gives the buffer back; the string is then the null empty form.
  void Free();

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

  static const char kEmptyText[1];
};

// a followed by b, b's terminator included; a copy of a when b is empty.
BmStr StrConcat(const BmStr& a, const BmStr& b);
// The text t followed by b.
BmStr StrConcatText(const char* t, const BmStr& b);
