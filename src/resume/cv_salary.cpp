// The asked salary with its currency.
#include <cstring>
#include <string>

#include "resume/cv_text.h"

namespace {

// Longer digit runs are no salary; refusing them keeps the value exact.
constexpr size_t kMaxAmountDigits = 18;

// An empty text counts as no number, so a token that is only ".00" is refused once its ending is
// cut.
bool AllDigits(const char* text, uint64_t n) {
  if (n == 0) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

// The first matching spelling in list order wins. A "$" may stand anywhere in the token, while
// other spellings must match it whole. On 4, code stays untouched, so callers can try token after
// token with one string.
int CvToken::ParseCurrency(const CvToken& token, BmStr* code) {
  for (const CvCurrencySpelling& spelling : CvCurrencySpellings) {
    const bool found = strcmp(spelling.text.Text(), "$") == 0
                           ? memchr(token.Text.Text(), '$', token.Text.length) != nullptr
                           : CvWordEquals(token.Text, spelling.text);
    if (found) {
      *code = BmStr::FromText(spelling.code);
      return 0;
    }
  }
  return 4;
}

// The outputs count only when 0 is returned, since consumed may already be set on 13.
int CvText::ParseAmountAt(uint64_t index, uint64_t* amount, uint64_t* consumed) const {
  const CvToken& token = Tokens[index];
  std::string digits(token.Text.Text(), token.Text.length);
  if (digits.size() >= 3 && digits.compare(digits.size() - 3, 3, ".00") == 0) {
    digits.resize(digits.size() - 3);
  }
  if (!AllDigits(digits.data(), digits.size())) return 13;
  *consumed = 1;
  // Joins thousands split off by a blank: "50" and "000" on one line give 50000 with two tokens
  // used. Punctuation after the first token prevents the join.
  if (token.Punct == 0 && index + 1 < Tokens.size()) {
    const CvToken& next = Tokens[index + 1];
    if (next.LineIndex == token.LineIndex && AllDigits(next.Text)) {
      digits.append(next.Text.Text(), next.Text.length);
      *consumed = 2;
    }
  }
  if (digits.size() > kMaxAmountDigits) return 13;
  *amount = 0;
  for (char c : digits) *amount = *amount * 10 + static_cast<uint64_t>(c - '0');
  return 0;
}

// Salary and Currency are written only after every check has passed, so a refused reading leaves
// them alone and the caller can try another position.
bool CvText::TrySalaryAt(uint64_t s, uint64_t line) {
  BmStr currency;
  for (; s < Tokens.size() && Tokens[s].IsInWordList(CvSalaryFillers); ++s) {
    if (currency.IsEmpty()) (void)CvToken::ParseCurrency(Tokens[s], &currency);
  }
  if (s >= Tokens.size()) return false;
  uint64_t amount = 0;
  uint64_t consumed = 0;
  if (ParseAmountAt(s, &amount, &consumed) != 0) return false;
  // Searches behind the amount only if no filler named a currency, and never past the given line.
  for (uint64_t j = s + consumed; currency.IsEmpty() && j < Tokens.size(); ++j) {
    if (Tokens[j].LineIndex != line) break;
    (void)CvToken::ParseCurrency(Tokens[j], &currency);
  }
  const bool dollars = strcmp(currency.Text(), "USD") == 0;
  // Both limits apply to the amount as written, before any conversion.
  if (amount < 100 || (dollars && amount > 20000)) return false;
  if (!MultiCurrency) {
    // Fixed rates to dollars, rounded down to tens.
    if (strcmp(currency.Text(), "RUR") == 0) amount = amount / 24 / 10 * 10;
    // For example, 1234 becomes 246, then 240.
    if (strcmp(currency.Text(), "UAH") == 0) amount = amount / 5 / 10 * 10;
    currency = BmStr();
  }
  Salary = amount;
  Currency = currency;
  return true;
}

void CvText::ExtractSalaryCurrency() {
  for (uint64_t i = 1; i < Tokens.size(); ++i) {
    if (IsKeywordAt(i, CvSalaryKeywords) && TrySalaryAt(i, Tokens[i].LineIndex)) return;
  }
}

void CvText::ExtractSalaryByCurrency() {
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    if (!Tokens[i].IsInWordList(CvCurrencyWords)) continue;
    // Steps back to the first digit token, so "50 000 USD" is read from "50", not from "000".
    uint64_t s = i;
    while (s > 0 && Tokens[s - 1].LineIndex == Tokens[i].LineIndex && AllDigits(Tokens[s - 1].Text)) {
      --s;
    }
    if (TrySalaryAt(s, Tokens[s].LineIndex)) return;
  }
}
