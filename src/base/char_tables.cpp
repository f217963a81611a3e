/*
 * Builds a class table and a lower-case table for each of two character sets at compile time, and
 * switches between the sets by repointing the global pointers. Every lookup, including the
 * caseless comparison, goes through those pointers, so its answer for bytes from 0x80 up depends
 * on the set selected last.
 */
#include "base/char_tables.h"

#include <array>
#include <cstring>

namespace {

using Table = std::array<uint8_t, 256>;

// Bytes that are letters of the single-byte code page of each set.
constexpr uint8_t kLatinNational[] = {0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x9A, 0x9C, 0x9D, 0x9E,
                                      0x9F, 0xA3, 0xA5, 0xAA, 0xAF, 0xB3, 0xB9, 0xBA, 0xBC,
                                      0xBE, 0xBF};
constexpr uint8_t kCyrillicNational[] = {0xA5, 0xA8, 0xAA, 0xAF, 0xB2,
                                         0xB3, 0xB4, 0xB8, 0xBA, 0xBF};

constexpr Table MakeClassTable(bool latin) {
  // Bytes that no step below assigns, such as punctuation and most control codes, keep class 0.
  Table t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = kCharSpace;
  t[0x20] = kCharSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kCharDigit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kCharLatin;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kCharLatin;
  if (latin) {
    for (uint8_t c : kLatinNational) t[c] = kCharNational;
    for (int c = 0xC0; c <= 0xFE; ++c) {
      // 0xD7 and 0xF7 are the multiplication and division signs in code page 1250, not letters.
      if (c != 0xD7 && c != 0xF7) t[c] = kCharNational;
    }
  } else {
    for (uint8_t c : kCyrillicNational) t[c] = kCharNational;
    for (int c = 0xC0; c <= 0xFF; ++c) t[c] = kCharNational;
  }
  return t;
}

constexpr Table MakeLowerTable(bool latin) {
  Table t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  // 0xD7 and 0xDF fold with the letters around them in both sets.
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c + 0x20);
  for (int c = 0xC0; c <= 0xDF; ++c) t[c] = static_cast<uint8_t>(c + 0x20);
  // These Cyrillic pairs do not lie 0x20 apart, so each is set by hand: 0xA8 folds to 0xB8, a
  // distance of 0x10.
  if (!latin) {
    t[0xA5] = 0xB4;
    t[0xA8] = 0xB8;
    t[0xAA] = 0xBA;
    t[0xAF] = 0xBF;
    t[0xB2] = 0xB3;
  }
  return t;
}

constexpr Table kLatinClasses = MakeClassTable(true);
constexpr Table kCyrillicClasses = MakeClassTable(false);
constexpr Table kLatinLower = MakeLowerTable(true);
constexpr Table kCyrillicLower = MakeLowerTable(false);

}  // namespace

// The initial values are constants, so lookups already work while other static objects are being
// constructed.
const uint8_t* CharClassTable = kCyrillicClasses.data();
const uint8_t* LowerCaseTable = kCyrillicLower.data();
Language ProcessLanguage = Language::kDefault;

void SelectCharacterTables(bool english) {
  CharClassTable = english ? kLatinClasses.data() : kCyrillicClasses.data();
  LowerCaseTable = english ? kLatinLower.data() : kCyrillicLower.data();
  ProcessLanguage = english ? Language::kEnglish : Language::kDefault;
}

void SelectCharacterTablesForLanguage(const char* language_setting) {
  bool english = language_setting != nullptr &&
                 (strcmp(language_setting, "en") == 0 || strcmp(language_setting, "english") == 0);
  SelectCharacterTables(english);
}

int StrCompareNoCase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  for (;; ++x, ++y) {
    int d = LowerCaseTable[*x] - LowerCaseTable[*y];
    // Only the zero byte folds to zero, so equal folded bytes with *x at its terminator mean that
    // both texts end here.
    if (d != 0 || *x == 0) return d;
  }
}
