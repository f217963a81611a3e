/*
 * Finds labels among the tokens of a CV and collects the value beside them. The matching functions
 * share one convention: the index names the value's token nearest the label, so IsKeywordAt looks
 * at the tokens before it and IsKeywordAfter at those behind it. TakeValueAfterKeyword starts from
 * the same index and walks away from the label. None of them changes the tokens.
 */
#include <cstring>

#include "base/char_tables.h"
#include "resume/cv_text.h"

namespace {

// An empty text counts as numeric.
bool IsNumericText(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.data[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == '/' || c == '-')) return false;
  }
  return true;
}

// The caller checks that first plus the number of words stays within the tokens.
bool PhraseMatches(const std::vector<CvToken>& tokens, uint64_t first,
                   const std::vector<BmStr>& words) {
  for (uint64_t j = 0; j < words.size(); ++j) {
    if (!CvWordEquals(tokens[first + j].Text, words[j])) return false;
  }
  return true;
}

}  // namespace

// Strips one bracket at each end, then blanks, then one full stop: "(моб.)" is looked up as "моб",
// and "г.р." as "г.р".
bool CvToken::IsInWordList(const CvWordList& list) const {
  const char* p = Text.Text();
  uint64_t a = 0;
  uint64_t b = Text.length;
  if (b > a && p[a] == '(') ++a;
  if (b > a && p[b - 1] == ')') --b;
  auto trim = [&] {
    while (a < b && IsSpaceByte(static_cast<uint8_t>(p[a]))) ++a;
    while (b > a && IsSpaceByte(static_cast<uint8_t>(p[b - 1]))) --b;
  };
  trim();
  if (b > a && p[b - 1] == '.') --b;
  trim();
  if (a == b) return false;
  // Copied because the UTF-8 comparison needs zero-terminated text.
  BmStr word;
  if (word.AssignBytes(p + a, b - a) != 0) return false;
  return CvWordIsOneOf(word, list);
}

bool CvText::IsKeywordAt(uint64_t index, const KeywordList& list) const {
  if (index == 0 || index > Tokens.size()) return false;
  for (const std::vector<BmStr>& words : list.phrases) {
    // Skips phrases longer than the text before index. At index 2, "birth date" is compared with
    // tokens 0 and 1.
    if (words.size() > index) continue;
    if (PhraseMatches(Tokens, index - words.size(), words)) return true;
  }
  return false;
}

bool CvText::IsKeywordAfter(uint64_t index, const KeywordList& list, uint64_t* word_count) const {
  if (index + 1 >= Tokens.size()) return false;
  for (const std::vector<BmStr>& words : list.phrases) {
    if (index + words.size() >= Tokens.size()) continue;
    if (!PhraseMatches(Tokens, index + 1, words)) continue;
    // The count is that of the first matching phrase in list order, which matters if one phrase
    // begins another.
    if (word_count != nullptr) *word_count = words.size();
    return true;
  }
  return false;
}

BmStr CvText::TakeValueAfterKeyword(uint64_t index, const CvTakeOptions& options,
                                    uint64_t* taken) const {
  std::string value;
  // Signed, because a backward walk ends at -1.
  int64_t i = static_cast<int64_t>(index);
  const int64_t count = static_cast<int64_t>(Tokens.size());
  const uint64_t start_line = index < Tokens.size() ? Tokens[index].LineIndex : 0;
  auto distance = [&] {
    return static_cast<uint64_t>(options.Backward ? static_cast<int64_t>(index) - i
                                                  : i - static_cast<int64_t>(index));
  };
  for (;;) {
    if (options.Backward ? i < 0 : i >= count) break;
    if (distance() >= options.MaxTokens) break;
    const CvToken& token = Tokens[static_cast<uint64_t>(i)];
    if (options.SameLine && token.LineIndex != start_line) break;
    if (memchr(token.Text.Text(), '@', token.Text.length) != nullptr) break;
    if (options.StopAtVocabulary && token.IsInWordList(CvVocabulary)) break;
    // Numeric tokens skip the allowed and stop words, but not the vocabulary test above.
    const bool numeric = options.TakeNumeric && IsNumericText(token.Text);
    if (!numeric) {
      if (options.AllowedWords != nullptr && !options.AllowedWords->empty() &&
          !token.IsInWordList(*options.AllowedWords)) {
        break;
      }
      if (options.StopWords != nullptr && !options.StopWords->empty() &&
          token.IsInWordList(*options.StopWords)) {
        break;
      }
    }
    if (options.Backward) {
      std::string piece(token.Text.Text(), token.Text.length);
      if (token.Punct != 0) piece.push_back(token.Punct);
      // Put in front, so the value reads in text order.
      value = value.empty() ? piece : piece + " " + value;
      --i;
      continue;
    }
    if (!value.empty()) value.push_back(' ');
    value.append(token.Text.Text(), token.Text.length);
    ++i;
    if (token.Punct != 0) {
      // The token has been counted and kept by now; its punctuation is dropped.
      if (options.StopAfterPunct) break;
      value.push_back(token.Punct);
    }
  }
  if (taken != nullptr) *taken = distance();
  BmStr result;
  if (!value.empty()) (void)result.AssignBytes(value.data(), value.size());
  return result;
}
