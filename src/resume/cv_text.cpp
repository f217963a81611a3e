#include "resume/cv_text.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/char_tables.h"
#include "util/html_text.h"

namespace {

bool IsPunctByte(char c) { return c == ',' || c == '.' || c == ':' || c == ';'; }

// 0xA0 is a no-break space only in the Cyrillic single-byte code page; in
// UTF-8 it is a continuation byte.
bool IsTokenBlank(uint8_t c) {
  return IsSpaceByte(c) || (c == 0xA0 && !Utf8Mode && CvCyrillicMode());
}

bool IsLetter(uint8_t c) {
  if (Utf8Mode && c >= 0x80) return true;
  return (CharClassTable[c] & (kCharLatin | kCharNational)) != 0;
}

BmStr Bytes(const char* p, uint64_t n) {
  BmStr s;
  if (n > 0) (void)s.AssignBytes(p, n);  // left empty when memory runs out
  return s;
}

bool EqualsNoCase(const char* p, uint64_t n, const BmStr& word) {
  if (n != word.length) return false;
  const BmStr part = Bytes(p, n);
  return CvWordEquals(part, word);
}

void AddLine(std::vector<CvLine>* lines, const char* p, uint64_t n, uint64_t line_no) {
  if (n == 0) return;
  lines->push_back(CvLine{Bytes(p, n), line_no});
}

bool IsDateRangeByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '-'; }

}  // namespace

void CvText::Clear() {
  Lines.clear();
  Tokens.clear();
}

int CvText::LoadPlainText(const BmStr& text) {
  Clear();
  const char* p = text.Text();
  uint64_t line_no = 0;
  std::string line;
  for (uint64_t i = 0; i <= text.length; ++i) {
    if (i == text.length || p[i] == '\n') {
      if (!line.empty()) AddLine(&Lines, line.data(), line.size(), line_no++);
      line.clear();
    } else if (p[i] != '\r') {
      line.push_back(p[i]);
    }
  }
  if (PhonesOnly) {
    InitCvPhoneKeywords();
  } else if (int status = InitCvKeywordLists()) {
    return status;
  }
  Tokenize();
  return 0;
}

int CvText::LoadHtml(const BmStr& html) {
  HtmlTextOptions options;
  options.cells_as_tabs = 1;
  options.item_bullets = 1;
  const BmStr text = ConvertHtmlToPlainText(html, options);
  Clear();
  const char* p = text.Text();
  uint64_t line_no = 0;
  uint64_t start = 0;
  while (start < text.length) {
    const char* lf = static_cast<const char*>(memchr(p + start, '\n', text.length - start));
    uint64_t end = lf != nullptr ? static_cast<uint64_t>(lf - p) : text.length;
    const uint64_t next = end + 1;
    if (end > start && p[end - 1] == '\r') --end;
    uint64_t cell = start;
    for (uint64_t i = start; i <= end; ++i) {
      if (i < end && p[i] != '\t') continue;
      AddLine(&Lines, p + cell, i - cell, line_no);
      cell = i + 1;
    }
    ++line_no;
    start = next;
  }
  if (int status = InitCvKeywordLists()) return status;
  Tokenize();
  return 0;
}

void CvText::Tokenize() {
  for (uint64_t i = 0; i < Lines.size(); ++i) TokenizeLine(i);
  SplitCurrencyPrefixes();
  SplitCurrencySuffixes();
  SplitDateRanges();
  ApplyStartMark();
  NumberPhrases();
}

void CvText::TokenizeLine(uint64_t line_index) {
  const CvLine& line = Lines[line_index];
  const char* p = line.Text.Text();
  const uint64_t n = line.Text.length;
  uint64_t start = 0;
  for (uint64_t i = 0; i <= n; ++i) {
    const uint8_t c = i < n ? static_cast<uint8_t>(p[i]) : 0;
    if (c == ',' || c == ';' || (c == ':' && i > 0 && !IsDigitByte(static_cast<uint8_t>(p[i - 1])))) {
      AddToken(p + start, i + 1 - start, line_index, line.LineNo);
      start = i + 1;
    } else if (i == n || IsTokenBlank(c)) {
      AddToken(p + start, i - start, line_index, line.LineNo);
      start = i + 1;
    }
  }
}

void CvText::AddToken(const char* piece, uint64_t n, uint64_t line_index, uint64_t line_no) {
  while (n > 0 && IsTokenBlank(static_cast<uint8_t>(piece[0]))) {
    ++piece;
    --n;
  }
  while (n > 0 && IsTokenBlank(static_cast<uint8_t>(piece[n - 1]))) --n;
  if (n == 0) return;
  char punct = 0;
  bool removed = false;
  while (n > 0 && IsPunctByte(piece[n - 1])) {
    if (!removed) punct = piece[n - 1];
    removed = true;
    --n;
  }
  if (removed && n == 0) {
    if (!Tokens.empty()) {
      CvToken& last = Tokens.back();
      if (last.Punct == 0 || last.Punct == '.') last.Punct = punct;
      return;
    }
  }
  Tokens.push_back(CvToken{Bytes(piece, n), punct, line_no, line_index, 0});
}

void CvText::SplitCurrencyPrefixes() {
  const CvWordList* prefixes = CvKeywordListsFilled() ? &CvCurrencyPrefixes : nullptr;
  if (prefixes == nullptr) return;  // phones-only before any full load: empty
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    for (const BmStr& entry : *prefixes) {
      const CvToken& token = Tokens[i];
      const uint64_t k = entry.length;
      if (token.Text.length <= k || IsLetter(static_cast<uint8_t>(token.Text.data[k]))) continue;
      if (!EqualsNoCase(token.Text.data, k, entry)) continue;
      CvToken front{entry, 0, token.LineNo, token.LineIndex, token.PhraseNo};
      Tokens[i].Text = Bytes(token.Text.data + k, token.Text.length - k);
      Tokens.insert(Tokens.begin() + static_cast<int64_t>(i), std::move(front));
      ++i;
      break;
    }
  }
}

void CvText::SplitCurrencySuffixes() {
  const CvWordList* suffixes = CvKeywordListsFilled() ? &CvCurrencySuffixes : nullptr;
  if (suffixes == nullptr) return;
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    for (const BmStr& entry : *suffixes) {
      const CvToken& token = Tokens[i];
      const uint64_t k = entry.length;
      const uint64_t n = token.Text.length;
      if (n <= k || IsLetter(static_cast<uint8_t>(token.Text.data[n - k - 1]))) continue;
      if (!EqualsNoCase(token.Text.data + n - k, k, entry)) continue;
      CvToken front{Bytes(token.Text.data, n - k), 0, token.LineNo, token.LineIndex, token.PhraseNo};
      Tokens[i].Text = entry;
      Tokens.insert(Tokens.begin() + static_cast<int64_t>(i), std::move(front));
      ++i;
      break;
    }
  }
}

void CvText::SplitDateRanges() {
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    const BmStr& text = Tokens[i].Text;
    if (text.length <= 10) continue;
    const char* p = text.data;
    const uint64_t n = text.length;
    bool only = true;
    for (uint64_t j = 0; j < n && only; ++j) only = IsDateRangeByte(p[j]);
    const char* dash = only ? static_cast<const char*>(memchr(p, '-', n)) : nullptr;
    if (dash == nullptr) continue;
    const uint64_t cut = static_cast<uint64_t>(dash - p);
    const std::string_view left(p, cut);
    const std::string_view right(p + cut + 1, n - cut - 1);
    if (right.find('-') != std::string_view::npos) continue;
    auto has_mark = [](std::string_view s) { return s.find_first_of("./") != std::string_view::npos; };
    if (!has_mark(left) || !has_mark(right)) continue;
    const CvToken& token = Tokens[i];
    CvToken first{Bytes(left.data(), left.size()), 0, token.LineNo, token.LineIndex, token.PhraseNo};
    CvToken middle{BmStr::FromText("-"), 0, token.LineNo, token.LineIndex, token.PhraseNo};
    Tokens[i].Text = Bytes(right.data(), right.size());
    Tokens.insert(Tokens.begin() + static_cast<int64_t>(i), {std::move(first), std::move(middle)});
    i += 2;
  }
}

void CvText::ApplyStartMark() {
  if (StartMark.empty()) return;
  for (uint64_t i = 0; i < Tokens.size(); ++i) {
    if (CvWordIsOneOf(Tokens[i].Text, StartMark)) {
      Tokens.erase(Tokens.begin(), Tokens.begin() + static_cast<int64_t>(i) + 1);
      return;
    }
  }
}

void CvText::NumberPhrases() {
  uint64_t counter = 0;
  uint64_t line = 0;
  for (CvToken& token : Tokens) {
    if (token.LineIndex != line) {
      ++counter;
      line = token.LineIndex;
    }
    token.PhraseNo = counter;
    if (token.Punct == ',' || token.Punct == '.' || token.Punct == ';') ++counter;
  }
}
