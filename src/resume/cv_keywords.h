// The process-wide vocabularies of the resume parser and the word
// comparison every matcher uses.
//
// The lists are filled once, under one lock, the first time a text is
// loaded or parsed outside phones-only mode, and never changed afterwards;
// readers take no lock. The filled flag is published with a release store,
// so a reader that sees it through CvKeywordListsFilled also sees the
// lists whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bm_str.h"

// One phrase per entry, held as its blank-separated words.
struct KeywordList {
  std::vector<std::vector<BmStr>> phrases;

  // Converts the UTF-8 source text to the process's keyword form and
  // appends it split at blanks.
  void Add(const char* utf8_text);
};

// Adds every phrase of a fixed list.
template <size_t N>
void AddPhrases(KeywordList* list, const char* const (&phrases)[N]) {
  for (const char* phrase : phrases) list->Add(phrase);
}

using CvWordList = std::vector<BmStr>;

// A UTF-8 source text in the form the lists hold: UTF-8 in UTF-8 mode,
// otherwise Cyrillic letters as windows-1251 and other letters as
// windows-1250 bytes.
BmStr CvKeywordText(const char* utf8_text);
void AddCvWord(CvWordList* list, const char* utf8_text);

// Same byte length and equal without case (UTF-8 folding in UTF-8 mode,
// the language's byte map otherwise).
bool CvWordEquals(const char* a, uint64_t a_length, const char* b, uint64_t b_length);
bool CvWordEquals(const BmStr& a, const BmStr& b);
bool CvWordIsOneOf(const BmStr& word, const CvWordList& list);

// True in the Cyrillic language mode.
bool CvCyrillicMode();

extern KeywordList CvAddressKeywords;
extern KeywordList CvLocationKeywords;
extern KeywordList CvBirthKeywords;
extern KeywordList CvBirthAfterKeywords;
extern KeywordList CvAgeKeywords;
extern KeywordList CvAgeAfterKeywords;
extern KeywordList CvExperienceKeywords;
extern CvWordList CvVocabulary;
extern CvWordList CvResumeMarkers;
extern CvWordList CvCurrencyPrefixes;
extern CvWordList CvCurrencySuffixes;
extern CvWordList CvBirthDateWords;
extern CvWordList CvExperienceFillers;
extern KeywordList CvPhoneKeywords;
extern CvWordList CvHomePhoneWords;
extern CvWordList CvWorkPhoneWords;
extern CvWordList CvMobilePhoneWords;
extern CvWordList CvContactPhoneWords;
extern CvWordList CvPhoneExtensionWords;
extern CvWordList CvMobileOperatorCodes;
extern KeywordList CvSalaryKeywords;
extern CvWordList CvCurrencyWords;
extern CvWordList CvSalaryFillers;

// One currency code with its spellings, in the order they are tried.
struct CvCurrencySpelling {
  const char* code;
  BmStr text;
};
extern std::vector<CvCurrencySpelling> CvCurrencySpellings;

// Fills every list once per process; 0, or the status of a failed name-list
// initialiser (the lists stay unfilled and the next call tries again).
[[nodiscard]] int InitCvKeywordLists();
// The phone lists, guarded on their own.
void InitCvPhoneKeywords();
// Acquire read of the filled flag.
bool CvKeywordListsFilled();

// Steps of the name and salary list groups, filled by their own passes.
[[nodiscard]] int InitCvNameKeywords();
[[nodiscard]] int InitCvNameKeywordsCyr();
void InitCvSalaryKeywords();
