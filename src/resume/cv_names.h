// The person-name vocabulary of the resume parser: the name labels and
// greetings, the name dictionaries read from the name packages beside the
// program, and the word-shape tests of surnames and patronymics.
//
// Filled once under the keyword lists' lock (cv_keywords.h), read without a
// lock afterwards. Package names are lower-case single-byte text (Cyrillic
// ones windows-1251); in UTF-8 mode every test converts its word to
// windows-1251 first, so both modes decide alike.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "resume/cv_keywords.h"
#include "util/sorted_pair_array.h"

struct CvNameEntry {
  BmStr Text;
  int32_t Gender = 0;
  BmStr Stem;  // Cyrillic entries only; may be empty
};

extern KeywordList CvAddresseeKeywords;
extern KeywordList CvGreetingKeywords;
extern KeywordList CvLastNameLabels;
extern KeywordList CvFirstNameLabels;
extern KeywordList CvMiddleNameLabels;
extern KeywordList CvFullNameLabels;
// The vocabulary at the first fill, lower-cased, windows-1251 in UTF-8 mode.
extern CvWordList CvNameStopWords;

extern SortedPairArray CvLatinNameDict;
extern SortedPairArray CvCyrNameDict;
extern SortedPairArray CvCyrStemDict;

// The setting holding the pass phrase of the name packages; the build step
// that scrambles the packages uses the default.
inline constexpr const char* kCvNamePackageKeySetting = "NAME-PACKAGE-KEY";
inline constexpr const char* kCvNamePackageKeyDefault = "Tq<vRa,mLx.PbWe<Kc,nZo.YgHu<Js,dFi.";
// The setting's value when set and usable, else the default.
BmStr CvNamePackageKey();

// Packages are outside input: larger files, longer names and more lines
// than these are refused (status 8) or skipped.
inline constexpr uint64_t kMaxNamePackageBytes = 4 * 1024 * 1024;
inline constexpr uint64_t kMaxNamePackageEntries = 65536;
inline constexpr uint64_t kMaxNameBytes = 64;

[[nodiscard]] int LoadCvNamePackage(const char* file_name, SortedPairArray* dictionary);
[[nodiscard]] int LoadCvNamePackageCyr(const char* file_name);
// The base of the surnames and patronymics formed from a Cyrillic first
// name (windows-1251 in and out): иван gives иванов.
BmStr DeriveNameStem(const BmStr& name);
int32_t CompareNameKeys(const char* a, const char* b);

// The lookup form of a word: lower-cased, windows-1251 in UTF-8 mode.
BmStr CvNameForm(const BmStr& text);

// In the Latin (Cyrillic) dictionary; *gender (when given) gets its gender.
bool FindInNameList(const BmStr& text, int32_t* gender);
bool FindInSecondNameList(const BmStr& text, int32_t* gender);
bool IsCvNameWord(const BmStr& text);
// 0 not a name, 1 plausible, 2 a typical ending.
int LatinSurnameScore(const BmStr& text);
int CyrSurnameScore(const BmStr& text);
// 0 not one, 1 an "ич"/"улы" form of no known stem, 2 a female or Kazakh
// form, 3 an "ич"/"улы" form of a known stem.
int PatronymicScore(const BmStr& text);
