/*
 * Cuts a byte stream into RTF tokens, one for each successful Next(), and prints the current token
 * back as RTF. Between calls look_ahead holds the first character of the next token: Next()
 * chooses the token kind from it, and the helpers leave the character that follows their token
 * there. A backslash can only be judged with the character after it, so a text run may have to
 * push one character back to the stream. WriteToken() works from the fields the last Next()
 * filled, so call it only after a 0.
 */
#include "util/rtf_token_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/bm_block.h"
#include "base/t_file.h"

namespace {

constexpr int kMaxWordLength = 1024;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int RtfTokenReader::ReadChar(char* c) {
  for (;;) {
    uint64_t got = 0;
    if (int status = stream->Read(c, 1, &got)) return status;
    if (got == 0) continue;
    ++consumed;
    // A zero byte must not get out of here: in look_ahead it would mean that nothing has been read
    // yet, and in a text run it would end the text early in WriteToken().
    if (*c == 0) continue;
    if (*c == '\n') ++line;
    return 0;
  }
}

int RtfTokenReader::Next() {
  if (ended) return 7;
  if (look_ahead == 0) {
    if (int status = ReadChar(&look_ahead)) return status;
  }
  switch (look_ahead) {
    case '{': {
      // Reading ahead comes first, so a failure leaves depth and kind as they were.
      if (int status = ReadChar(&look_ahead)) return status;
      ++depth;
      kind = kRtfGroupStart;
      return 0;
    }
    case '}': {
      int status = ReadChar(&look_ahead);
      // The end of the data right after '}' is held back for one call: this token is still
      // reported, and ended makes the next call answer 7.
      if (status == 7) {
        ended = true;
        look_ahead = 0;
      } else if (status != 0) {
        return status;
      }
      --depth;
      kind = kRtfGroupEnd;
      return 0;
    }
    case '\\': {
      char c = 0;
      if (int status = ReadChar(&c)) return status;
      // An escaped backslash or brace is text, so the run starts with the character itself, its
      // backslash already consumed.
      if (c == '\\' || c == '{' || c == '}') {
        look_ahead = c;
        return ReadTextRun(true);
      }
      if (IsAsciiLetter(c)) return ReadControlWord(c);
      symbol = c;
      if (int status = ReadChar(&look_ahead)) return status;
      kind = kRtfControlSymbol;
      return 0;
    }
    default:
      return ReadTextRun(false);
  }
}

int RtfTokenReader::ReadControlWord(char first) {
  char word[kMaxWordLength + 1];
  int n = 0;
  char c = first;
  while (IsAsciiLetter(c)) {
    // word has one byte more than the limit, and so has digits, whose limit of 1024 counts the '-'
    // and leaves room for the closing zero.
    if (n == kMaxWordLength) return 3;
    word[n++] = c;
    if (int status = ReadChar(&c)) return status;
  }
  char digits[kMaxWordLength + 1];
  int m = 0;
  if (c == '-') {
    digits[m++] = c;
    if (int status = ReadChar(&c)) return status;
  }
  while (IsAsciiDigit(c)) {
    if (m == kMaxWordLength) return 3;
    digits[m++] = c;
    if (int status = ReadChar(&c)) return status;
  }
  if (m > 0) {
    digits[m] = 0;
    char* end = nullptr;
    errno = 0;
    long value = strtol(digits, &end, 10);
    // A '-' without digits ends here: strtol converts nothing and leaves end at digits.
    if (end == digits || *end != 0) return 3;
    // Digits beyond the 32-bit range keep the low bits, as a plain
    // conversion of the long would.
    parameter = static_cast<int32_t>(value);
    has_parameter = true;
  } else {
    has_parameter = false;
  }
  if (int status = text.AssignBytes(word, static_cast<uint64_t>(n))) return status;
  look_ahead = c;
  blank = false;
  // The blank is swallowed but remembered. Written back without it, "\b x" would become "\bx", a
  // different word. Any other character stays in look_ahead and starts the next token.
  if (look_ahead == ' ') {
    blank = true;
    if (int status = ReadChar(&look_ahead)) return status;
  }
  kind = kRtfControlWord;
  return 0;
}

int RtfTokenReader::ReadTextRun(bool escape) {
  BmBlock run;
  char c = look_ahead;
  uint64_t ignored = 0;
  for (;;) {
    // In "ab\par" the run takes "ab", sees the backslash, then reads 'p': 'p' goes back to the
    // stream, look_ahead becomes the backslash, and the next call reads the word "par".
    if (escape) {
      if (c == '\\' || c == '{' || c == '}') {
        if (int status = run.Write(&c, 1, &ignored)) return status;
        escape = false;
      } else {
        // The backslash began a control word or symbol: give its second
        // character back and leave the backslash for the next token.
        if (stream->PushBack(&c, 1) == 0) {
          // The character will be read and counted again, so its first count is undone.
          --consumed;
          if (c == '\n') --line;
        }
        c = '\\';
        break;
      }
    } else if (c == '{' || c == '}') {
      break;
    } else if (c == '\\') {
      escape = true;
    } else {
      if (int status = run.Write(&c, 1, &ignored)) return status;
    }
    if (int status = ReadChar(&c)) return status;
  }
  look_ahead = c;
  kind = kRtfText;
  if (run.size == 0) {
    text.Free();
  } else {
    run.DetachStr(&text);
    if (run.status != 0) return run.status;
  }
  return 0;
}

void RtfTokenReader::WriteToken(TFile* destination) const {
  switch (kind) {
    case kRtfControlWord: {
      destination->WriteCStr("\\")->WriteCStr(text.Text());
      if (has_parameter) {
        if (parameter < 0) {
          // Widening before the negation keeps -2147483648 valid; its positive value does not fit
          // in 32 bits.
          destination->WriteCStr("-")->WriteDecimal(
              static_cast<uint64_t>(-static_cast<int64_t>(parameter)));
        } else {
          destination->WriteDecimal(static_cast<uint64_t>(parameter));
        }
      }
      if (blank) destination->WriteCStr(" ");
      return;
    }
    case kRtfControlSymbol: {
      char bytes[3] = {'\\', symbol, 0};
      destination->WriteCStr(bytes);
      return;
    }
    case kRtfGroupStart:
      destination->WriteCStr("{");
      return;
    case kRtfGroupEnd:
      destination->WriteCStr("}");
      return;
    default: {
      const char* p = text.Text();
      // Plain stretches go out in one write, and each backslash or brace gets its escape back: the
      // text a{b is written as a, \{ and b.
      while (*p != 0) {
        const char* start = p;
        while (*p != 0 && *p != '\\' && *p != '{' && *p != '}') ++p;
        if (p > start) {
          uint64_t written = 0;
          destination->status =
              destination->Write(start, static_cast<uint64_t>(p - start), &written);
        }
        if (*p == 0) break;
        char pair[3] = {'\\', *p, 0};
        destination->WriteCStr(pair);
        ++p;
      }
      return;
    }
  }
}
