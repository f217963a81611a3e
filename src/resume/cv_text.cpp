#include "resume/cv_text.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/char_tables.h"
#include "util/html_text.h"

namespace {

bool IsPunctByte(char c) { return c == ',' || c == '.' || c == ':' || c == ';'; }

// The length of the blank that starts at p[i] (n bytes in all), or 0. The
// no-break space is a blank in both code pages of a CV: its two bytes C2 A0
// in UTF-8, and the byte 0xA0 in the Cyrillic single-byte code page. A lone
// A0 byte in UTF-8 is a continuation byte (it ends the letter D0 A0) and
// never splits a word.
uint64_t TokenBlankAt(const char* p, uint64_t i, uint64_t n) {
  const auto c = static_cast<uint8_t>(p[i]);
  if (IsSpaceByte(c)) return 1;
  if (Utf8Mode) return c == 0xC2 && i + 1 < n && static_cast<uint8_t>(p[i + 1]) == 0xA0 ? 2 : 0;
  return c == 0xA0 && CvCyrillicMode() ? 1 : 0;
}

// The length of the blank that ends the n bytes at p, or 0.
uint64_t TokenBlankBefore(const char* p, uint64_t n) {
  if (n >= 2 && Utf8Mode && TokenBlankAt(p, n - 2, n) == 2) return 2;
  return TokenBlankAt(p, n - 1, n) == 1 ? 1 : 0;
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

// A part of a token against a currency word, without allocating: the words
// are short, and a part that cannot be one is never copied.
bool EqualsNoCase(const char* p, uint64_t n, const BmStr& word) {
  char part[64];
  if (n != word.length || n >= sizeof(part)) return false;
  memcpy(part, p, n);
  part[n] = 0;
  return CvWordEquals(part, n, word.Text(), word.length);
}

void AddLine(std::vector<CvLine>* lines, const char* p, uint64_t n, uint64_t line_no) {
  if (n == 0) return;
  lines->push_back(CvLine{Bytes(p, n), line_no});
}

bool IsDateRangeByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '-'; }

// The position of the '-' at which a date range is cut, or 0 when the text
// is no range: longer than 10 bytes, only digits, '.', '/' and '-', one
// '-', and a '.' or '/' on each side of it.
uint64_t DateRangeCut(const BmStr& text) {
  if (text.length <= 10) return 0;
  const std::string_view s(text.data, text.length);
  for (char c : s) {
    if (!IsDateRangeByte(c)) return 0;
  }
  const size_t cut = s.find('-');
  if (cut == std::string_view::npos || s.find('-', cut + 1) != std::string_view::npos) return 0;
  const std::string_view left = s.substr(0, cut);
  const std::string_view right = s.substr(cut + 1);
  if (left.find_first_of("./") == std::string_view::npos) return 0;
  if (right.find_first_of("./") == std::string_view::npos) return 0;
  return cut;
}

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
    if (c == ',' || c == ';' ||
        (c == ':' && i > 0 && !IsDigitByte(static_cast<uint8_t>(p[i - 1])))) {
      AddToken(p + start, i + 1 - start, line_index, line.LineNo);
      start = i + 1;
    } else if (c == 0) {  // the end, or a zero byte that ends the line early
      AddToken(p + start, i - start, line_index, line.LineNo);
      return;
    } else if (const uint64_t blank = TokenBlankAt(p, i, n)) {
      AddToken(p + start, i - start, line_index, line.LineNo);
      start = i + blank;
      i += blank - 1;
    }
  }
}

void CvText::AddToken(const char* piece, uint64_t n, uint64_t line_index, uint64_t line_no) {
  while (n > 0) {
    const uint64_t blank = TokenBlankAt(piece, 0, n);
    if (blank == 0) break;
    piece += blank;
    n -= blank;
  }
  while (n > 0) {
    const uint64_t blank = TokenBlankBefore(piece, n);
    if (blank == 0) break;
    n -= blank;
  }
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

// Each split walks the tokens once into a new list, so a text of many
// splittable tokens costs linear time.
void CvText::SplitCurrencyPrefixes() {
  if (!CvKeywordListsFilled()) return;  // phones-only before any full load: empty
  std::vector<CvToken> out;
  out.reserve(Tokens.size());
  for (CvToken& token : Tokens) {
    for (const BmStr& entry : CvCurrencyPrefixes) {
      const uint64_t k = entry.length;
      if (token.Text.length <= k || IsLetter(static_cast<uint8_t>(token.Text.data[k]))) continue;
      if (!EqualsNoCase(token.Text.data, k, entry)) continue;
      out.push_back(CvToken{entry, 0, token.LineNo, token.LineIndex, token.PhraseNo});
      token.Text = Bytes(token.Text.data + k, token.Text.length - k);
      break;
    }
    out.push_back(std::move(token));
  }
  Tokens = std::move(out);
}

void CvText::SplitCurrencySuffixes() {
  if (!CvKeywordListsFilled()) return;
  std::vector<CvToken> out;
  out.reserve(Tokens.size());
  for (CvToken& token : Tokens) {
    for (const BmStr& entry : CvCurrencySuffixes) {
      const uint64_t k = entry.length;
      const uint64_t n = token.Text.length;
      if (n <= k || IsLetter(static_cast<uint8_t>(token.Text.data[n - k - 1]))) continue;
      if (!EqualsNoCase(token.Text.data + n - k, k, entry)) continue;
      out.push_back(
          CvToken{Bytes(token.Text.data, n - k), 0, token.LineNo, token.LineIndex, token.PhraseNo});
      token.Text = entry;
      break;
    }
    out.push_back(std::move(token));
  }
  Tokens = std::move(out);
}

void CvText::SplitDateRanges() {
  std::vector<CvToken> out;
  out.reserve(Tokens.size());
  for (CvToken& token : Tokens) {
    const uint64_t cut = DateRangeCut(token.Text);
    if (cut != 0) {
      const char* p = token.Text.data;
      out.push_back(CvToken{Bytes(p, cut), 0, token.LineNo, token.LineIndex, token.PhraseNo});
      out.push_back(
          CvToken{BmStr::FromText("-"), 0, token.LineNo, token.LineIndex, token.PhraseNo});
      token.Text = Bytes(p + cut + 1, token.Text.length - cut - 1);
    }
    out.push_back(std::move(token));
  }
  Tokens = std::move(out);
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
