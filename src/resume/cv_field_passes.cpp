// The birth date, location, address, e-mail and experience passes.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/local_time.h"
#include "base/number_text.h"
#include "host/runtime_helpers.h"
#include "resume/cv_text.h"
#include "util/date_text.h"

namespace {

// Both ends count: 1930 and 2000 are accepted, 1929 and 2001 are not. ParseBirthDate applies the
// range; a year worked out from an age in ExtractAge does not pass through it.
constexpr uint16_t kFirstBirthYear = 1930;
constexpr uint16_t kLastBirthYear = 2000;

// The date parser refuses days the month lacks; a birth date written with
// one is kept with the last day the repair gives it (28 February, or 30 for
// a 31st), so the first number, the day, is retried that way.
int ParseRepairedDate(const BmStr& value, DateTime* parsed) {
  if (ParseFreeDateText(value.Text(), parsed) == 0) return 0;
  const std::string text(value.Text(), value.length);
  const size_t start = text.find_first_of("0123456789");
  if (start == std::string::npos) return 13;
  const size_t end = text.find_first_not_of("0123456789", start);
  const std::string digits = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The size test comes first so that the text comparison orders like numbers. "1980-02-30" is
  // refused here, as its first number has four digits.
  if (digits.size() != 2 || digits < "29" || digits > "31") return 13;
  for (const char* day : {"28", "30"}) {
    if (digits != "31" && day[1] == '0') continue;
    std::string retry = text;
    retry.replace(start, 2, day);
    if (ParseFreeDateText(retry.c_str(), parsed) != 0) continue;
    // A retry counts only if the parsed month fits the day put in. "30.02.1980" becomes 28
    // February. For "31.04.1985" the 28 parses but the month is April, so the loop goes on and 30
    // April is kept.
    if ((day[1] == '8') == (parsed->month == 2)) return 0;
  }
  return 13;
}

// Parses into a local, so a refused candidate leaves *date as it was and the caller can try its
// next label.
bool ParseBirthDate(const BmStr& value, DateTime* date) {
  DateTime parsed;
  if (value.IsEmpty() || ParseRepairedDate(value, &parsed) != 0) return false;
  if (parsed.year < kFirstBirthYear || parsed.year > kLastBirthYear) return false;
  *date = parsed;
  return true;
}

}  // namespace

bool CvText::ExtractBirthDateAfterKeyword() {
  CvTakeOptions options;
  options.SameLine = true;
  options.MaxTokens = 4;
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    // Here i is the token just after the label. "birth date 12 May 1980" matches "birth" at "date"
    // and "birth date" at "12", so a first value that does not parse must not end the loop.
    if (!IsKeywordAt(i, CvBirthKeywords)) continue;
    uint64_t taken = 0;
    if (ParseBirthDate(TakeValueAfterKeyword(i, options, &taken), &BirthDate)) return true;
  }
  return false;
}

bool CvText::ExtractBirthDateBeforeKeyword() {
  CvTakeOptions options;
  options.SameLine = true;
  options.Backward = true;
  options.TakeNumeric = true;
  options.MaxTokens = 4;
  // Walking back from the label, numbers pass through TakeNumeric and other tokens must be month
  // or year words. "12 мая 1980 года рождения" gives "12 мая 1980", and a preceding name ends the
  // walk.
  options.AllowedWords = &CvBirthDateWords;
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    if (!IsKeywordAfter(i, CvBirthAfterKeywords)) continue;
    uint64_t taken = 0;
    if (ParseBirthDate(TakeValueAfterKeyword(i, options, &taken), &BirthDate)) return true;
  }
  return false;
}

// The first age of 16 to 60 after an age label (or, with after_words,
// before a year word).
bool CvText::ExtractAge(bool after_words) {
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    const bool labelled =
        after_words ? IsKeywordAfter(i, CvAgeAfterKeywords) : IsKeywordAt(i, CvAgeKeywords);
    if (!labelled || !AllDigits(Tokens[i].Text)) continue;
    uint64_t age = 0;
    if (ParseUInt64(Tokens[i].Text, &age) != 0 || age < 16 || age > 60) continue;
    // An age gives just a year, so 1 January stands in for the day: age 30 in 2020 becomes 1
    // January 1990.
    BirthDate = DateTime::Make(static_cast<int>(Today(nullptr).year - age), 1, 1, DateTime::kNoTime, 0, 0, 0);
    return true;
  }
  return false;
}

void CvText::ExtractBirthDate() {
  // Written dates go before ages, since an age is less exact; the first pass that succeeds ends
  // the chain.
  if (!ExtractBirthDateAfterKeyword() && !ExtractBirthDateBeforeKeyword() && !ExtractAge(false) &&
      !ExtractAge(true)) {
    return;
  }
  HasBirthDate = 1;
  if (BirthDate.month != 0 && BirthDate.day != 0 && ValidateDate(BirthDate) != 0) {
    if (BirthDate.month == 2 && BirthDate.day > 28) {
      BirthDate.day = 28;
    } else if (BirthDate.day == 31) {
      BirthDate.day = 30;
    }
  }
  // A date with a month but no day gets the first: March 1980 becomes 1 March 1980. A date without
  // a month is left alone.
  if (BirthDate.month != 0 && BirthDate.day == 0) BirthDate.day = 1;
}

BmStr CvText::TakeAfterLabel(const KeywordList& labels, bool skip_colon, const CvTakeOptions& options) const {
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    // With skip_colon, a token followed by a colon is taken for another label. In "region: city:
    // Kiev" the value is not "city" but "Kiev".
    if ((skip_colon && Tokens[i].Punct == ':') || !IsKeywordAt(i, labels)) continue;
    uint64_t taken = 0;
    BmStr value = TakeValueAfterKeyword(i, options, &taken);
    // A label with nothing takeable beside it does not end the search; a later one may have the
    // value.
    if (taken != 0) return value;
  }
  return BmStr();
}

void CvText::ExtractLocation() {
  CvTakeOptions options;
  options.SameLine = true;
  options.StopAtVocabulary = true;
  // "New York, USA" gives "New York": the comma ends the value and is dropped.
  options.StopAfterPunct = true;
  options.MaxTokens = 2;
  Location = TakeAfterLabel(CvLocationKeywords, true, options);
}

void CvText::ExtractAddress() {
  CvTakeOptions options;
  options.SameLine = true;
  options.StopAtVocabulary = true;
  options.MaxTokens = 15;
  Address = TakeAfterLabel(CvAddressKeywords, false, options);
}

void CvText::ExtractEmails() {
  for (const CvToken& token : Tokens) {
    if (!IsValidEmailAddress(token.Text.Text())) continue;
    const BmStr address = token.Text.ToLower();
    bool listed = false;
    for (const BmStr& known : Emails) {
      listed = listed || (known.length == address.length &&
                          std::string_view(known.Text(), known.length) ==
                              std::string_view(address.Text(), address.length));
    }
    // Lower-casing came first, so spellings that differ in case are listed once, in order of first
    // appearance.
    if (!listed) Emails.push_back(address);
  }
}

void CvText::ExtractExperience() {
  constexpr uint64_t kMaxExperienceYears = 40;
  // Starts at 1 because the label's last word is read from i - 1.
  for (uint64_t i = 1; i < Tokens.size(); ++i) {
    if (!IsKeywordAt(i, CvExperienceKeywords) || Tokens[i].LineNo != Tokens[i - 1].LineNo) continue;
    uint64_t j = i;
    while (j < Tokens.size() && Tokens[j].IsInWordList(CvExperienceFillers)) ++j;
    if (j >= Tokens.size()) continue;
    uint64_t years = 0;
    // "стаж более 10 лет" skips "более" and reads 10. Zero is accepted; 41 or a word sends the
    // search to the next label.
    if (ParseUInt64(Tokens[j].Text, &years) != 0 || years > kMaxExperienceYears) continue;
    HasExperience = 1;
    ExperienceYears = years;
    return;
  }
}
