// CvText: one curriculum vitae as the resume parser sees it, its lines and
// tokens together with every field the extraction passes fill.
//
// One owner thread at a time; the keyword lists it reads are process-wide
// and read without a lock once filled (cv_keywords.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/local_time.h"
#include "resume/cv_keywords.h"

struct CvLine {
  BmStr Text;  // never empty
  uint64_t LineNo = 0;
};

struct CvToken {
  BmStr Text;      // without its trailing punctuation
  char Punct = 0;  // ',', '.', ':', ';' or 0
  uint64_t LineNo = 0;
  uint64_t LineIndex = 0;
  uint64_t PhraseNo = 0;

  // The text without one leading "(" and trailing ")", blanks and one
  // trailing full stop, compared with each word of the list.
  bool IsInWordList(const CvWordList& list) const;
  // 0 with "USD", "EUR", "RUR" or "UAH" when the whole token names a
  // currency, else 4.
  [[nodiscard]] static int ParseCurrency(const CvToken& token, BmStr* code);
};

// True for a text of ASCII digits only, and not empty.
inline bool AllDigits(const BmStr& text) {
  if (text.length == 0) return false;
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] < '0' || text.data[i] > '9') return false;
  }
  return true;
}

// One phone number: kind 0 unclassified, 1 home, 2 work, 3 mobile. While a
// number is being read MainPart holds it whole, as written.
struct CvPhone {
  BmStr CountryCode;
  BmStr RegionCode;
  BmStr MainPart;
  BmStr Extension;
  uint32_t Kind = 0;

  // 0 when the number is accepted (split into its parts), 13 when it is no
  // phone number.
  [[nodiscard]] int Normalize();
  void GroupLocalNumber();
  std::string Digits() const;
  // Either digit string empty, or one contains the other.
  bool SameNumber(const CvPhone& other) const;
  // "+7 (495) 123-4567 #12"
  static BmStr Format(const CvPhone& phone);
};

struct CvPhoneList {
  std::vector<CvPhone> items;

  void SetCount(uint64_t count) { items.resize(count); }
  // Merges a raw record into an equal number already listed, else appends
  // it normalised (a rejected number is not kept).
  void Add(const CvPhone& phone);
  // The formatted numbers of kind (and, with with_unclassified, of kind 0)
  // joined by ", ".
  BmStr JoinByKind(uint32_t kind, bool with_unclassified) const;
};

struct CvWorkItem {
  DateTime StartDate;
  bool HasEndDate = false;
  DateTime EndDate;
  BmStr OrgName;
  BmStr PositionName;
  BmStr Comment;
};

struct CvTakeOptions {
  bool SameLine = false;
  bool Backward = false;
  bool TakeNumeric = false;
  bool StopAtVocabulary = false;
  bool StopAfterPunct = false;
  uint64_t MaxTokens = 0;
  const CvWordList* AllowedWords = nullptr;
  const CvWordList* StopWords = nullptr;
};

class CvText {
 public:
  uint8_t MultiCurrency = 0;
  uint8_t PhonesOnly = 0;
  BmStr LastName;
  BmStr FirstName;
  BmStr MiddleName;
  int32_t GenderId = 2;
  uint8_t HasBirthDate = 0;
  DateTime BirthDate;
  CvPhoneList Phones;
  BmStr Location;
  BmStr Address;
  std::vector<BmStr> Emails;
  uint64_t Salary = 0;
  BmStr Currency;
  uint8_t HasExperience = 0;
  uint64_t ExperienceYears = 0;
  std::vector<CvWorkItem> WorkItems;
  uint64_t ResumeRating = 0;
  std::vector<CvLine> Lines;
  std::vector<CvToken> Tokens;
  std::vector<BmStr> StartMark;
  // Today's date for ages; a test may fix it.
  DateTime (*Today)(int* milliseconds) = &GetCurDate;

  [[nodiscard]] int LoadPlainText(const BmStr& text);
  [[nodiscard]] int LoadHtml(const BmStr& html);
  void Clear();
  void Tokenize();
  void TokenizeLine(uint64_t line_index);
  void AddToken(const char* piece, uint64_t n, uint64_t line_index, uint64_t line_no);
  void SplitCurrencyPrefixes();
  void SplitCurrencySuffixes();
  void SplitDateRanges();

  bool IsKeywordAt(uint64_t index, const KeywordList& list) const;
  bool IsKeywordAfter(uint64_t index, const KeywordList& list,
                      uint64_t* word_count = nullptr) const;
  BmStr TakeValueAfterKeyword(uint64_t index, const CvTakeOptions& options, uint64_t* taken) const;

  // The extracted fields back to their empty state.
  void ResetFields();
  [[nodiscard]] int RunPasses();
  [[nodiscard]] int RunNamePasses();
  void ComputeRating();
  // Phone numbers after phone keywords, then (unless a mobile and a home
  // number were found) wherever a token looks like the start of one.
  void ExtractPhones();
  void ExtractPhonesAfterKeywords();
  bool LooksLikePhoneStart(uint64_t index) const;
  // The raw records of the tokens from index into list; the tokens used.
  uint64_t ParsePhoneTokens(uint64_t index, CvPhoneList* list) const;
  // The asked salary after a salary label, else next to a currency word.
  void ExtractSalaryCurrency();
  void ExtractSalaryByCurrency();
  // 0 with the amount and the tokens used, or 13.
  [[nodiscard]] int ParseAmountAt(uint64_t index, uint64_t* amount, uint64_t* consumed) const;
  // Work periods: two dates, optionally with a lone "-" between them.
  void ExtractWorkPeriods();
  // 0 with the date and the tokens used, 3 when no date starts there.
  [[nodiscard]] int ParseDateAt(uint64_t index, DateTime* date, uint64_t* consumed) const;
  // The suffix as given by the script (trimmed and lower-cased here).
  void RemoveEmailBySuffix(const BmStr& suffix);
  // The result document; app_module chooses the home phone element.
  void WriteRespXml(BmBlock* block, bool app_module) const;

 private:
  void ApplyStartMark();
  void NumberPhrases();
  void RunNameSequence();
  bool SameLine(uint64_t a, uint64_t b) const;
  // A greeting or addressee word around token i: no owner's name there.
  bool IsAddresseeAt(uint64_t i) const;
  void ExtractNameLabels();
  void ExtractFullNameLabel();
  void ResolveNameAround(uint64_t first_name, bool look_back);
  void ExtractNameAroundCyrFirstName();
  void ExtractNameAroundLatinFirstName();
  bool ExtractBirthDateAfterKeyword();
  bool ExtractBirthDateBeforeKeyword();
  bool ExtractAge(bool after_words);
  void ExtractBirthDate();
  // The first value of at least one token after a label.
  BmStr TakeAfterLabel(const KeywordList& labels, bool skip_colon, const CvTakeOptions& options) const;
  void ExtractLocation();
  void ExtractAddress();
  void ExtractEmails();
  void ExtractExperience();
  // One salary reading from token s; true when its amount was accepted.
  bool TrySalaryAt(uint64_t s, uint64_t line);
};
