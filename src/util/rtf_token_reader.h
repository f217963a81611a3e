// RtfTokenReader: splits RTF text into tokens and writes a token back.
//
// The print forms fill RTF templates token by token: they read a template,
// change or drop some tokens and write the rest back, so reading and
// writing a template unchanged gives equivalent RTF.
//
// Tokens: a control word (backslash, letters, an optional decimal parameter
// with an optional '-', and an optional blank that belongs to the word), a
// control symbol (backslash and one other character), a group start '{', a
// group end '}', and a text run (the bytes between two tokens with the
// escapes \\ \{ \} resolved; it never holds an unescaped brace).
//
// Zero bytes in the input are skipped wherever a character is read, so 0
// also marks an empty look-ahead. The reader does not own its stream; one
// thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class TFile;

enum RtfTokenKind : int32_t {
  kRtfControlWord = 0,
  kRtfControlSymbol = 1,
  kRtfGroupStart = 2,
  kRtfGroupEnd = 3,
  kRtfText = 4,
};

class RtfTokenReader {
 public:
  explicit RtfTokenReader(TFile* source) : stream(source) {}

  // Reads the next token. 0 with a token; 7 at the end of the data (a
  // token cut off by the end is lost, except a final '}', which is
  // reported before the 7); 3 for a control word or parameter longer than
  // 1024 characters or a parameter that is no number (the position is then
  // inside the token); a read failure of the stream as it came.
  [[nodiscard]] int Next();
  // Writes the current token in RTF syntax; every write's status goes to
  // the destination's status field.
  void WriteToken(TFile* destination) const;

  int32_t kind = kRtfControlWord;
  BmStr text;  // control word letters, or the bytes of a text run
  bool has_parameter = false;
  int32_t parameter = 0;
  bool blank = false;     // a space ended the control word
  char symbol = 0;        // the character of a control symbol
  uint64_t consumed = 0;  // bytes read, zeros included; a push-back takes one off
  uint64_t line = 1;      // 1 plus the line feeds read
  int32_t depth = 0;      // group depth after the current token
  TFile* stream;
  char look_ahead = 0;  // the next character already read, 0 for none
  bool ended = false;   // the stream ended right after a group end

 private:
  // One non-zero byte from the stream, counted.
  [[nodiscard]] int ReadChar(char* c);
  [[nodiscard]] int ReadControlWord(char first);
  [[nodiscard]] int ReadTextRun(bool escape);
};
