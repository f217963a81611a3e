// Byte classes and byte case folding of narrow text, and the process
// language that selects them.
//
// Two fixed table sets exist: the Latin set (letters of code page 1250) and
// the Cyrillic set (letters of code page 1251). `CharClassTable` and
// `LowerCaseTable` point at one of them; the Cyrillic set is in force until
// the settings reader selects a set at start-up, before other threads run.
// Afterwards the pointers are read without a lock.
#pragma once

#include <cstdint>

// Bits of a `CharClassTable` entry; an entry has at most one of them.
enum CharClass : uint8_t {
  kCharSpace = 1,     // 0x09-0x0D and 0x20
  kCharDigit = 2,     // '0'-'9'
  kCharLatin = 4,     // 'A'-'Z', 'a'-'z'
  kCharNational = 8,  // the letters of the selected single-byte code page
};

enum class Language : uint8_t { kDefault, kEnglish };

extern const uint8_t* CharClassTable;
extern const uint8_t* LowerCaseTable;
extern Language ProcessLanguage;

// Points both tables at the Latin set and sets the language to English, or
// at the Cyrillic set with the default language.
void SelectCharacterTables(bool english);
// The same for the value of the "LANGUAGE" setting: exactly "en" or
// "english" selects English; any other value, or null for a missing
// setting, the default language.
void SelectCharacterTablesForLanguage(const char* language_setting);

inline bool IsSpaceByte(uint8_t c) { return CharClassTable[c] == kCharSpace; }
// White space or a zero byte: what trimming strips.
inline bool IsBlankOrZeroByte(uint8_t c) { return c == 0 || IsSpaceByte(c); }
inline bool IsDigitByte(uint8_t c) { return CharClassTable[c] == kCharDigit; }
inline bool IsLatinByte(uint8_t c) { return CharClassTable[c] == kCharLatin; }
inline bool IsLetterOrDigitByte(uint8_t c) {
  return (CharClassTable[c] & (kCharDigit | kCharLatin)) != 0;
}
inline uint8_t FoldByte(uint8_t c) { return LowerCaseTable[c]; }

// Compares two zero-terminated texts byte by byte through `LowerCaseTable`:
// the difference of the first folded pair that differs (terminators
// included), 0 when equal without case.
int StrCompareNoCase(const char* a, const char* b);
