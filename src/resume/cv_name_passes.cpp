// The person-name passes: labels, a full-name label, then a known Cyrillic
// or Latin first name with its neighbours.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/char_tables.h"
#include "base/charset.h"
#include "resume/cv_names.h"
#include "resume/cv_text.h"

namespace {

// Judged on the windows-1251 form in UTF-8 mode, where a Cyrillic initial
// takes two bytes, so both modes take the same initials.
bool IsInitial(const CvToken& token) {
  // The limit is in raw bytes and just keeps longer words from being converted; the test of
  // form.length below is what demands a single letter.
  if (token.Punct != '.' || token.Text.length > 4) return false;
  BmStr form;
  if (Utf8Mode) {
    EncodeCharsetStr(&form, 1251, token.Text);
  } else {
    form = token.Text;
  }
  if (form.length != 1) return false;
  const uint8_t c = static_cast<uint8_t>(form.data[0]);
  return IsLatinByte(c) || c >= 0xC0 || c == 0xA8 || c == 0xB8;
}

uint64_t Utf8Length(uint8_t lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Upper-cases one byte. ASCII letters are handled in both modes, but in UTF-8 mode a higher byte
// is part of a longer character and comes back unchanged.
uint8_t RaiseByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (Utf8Mode) return c;
  if (c >= 0xE0) return c - 0x20;
  // These windows-1251 letters do not sit 0x20 above their capitals, so each pair is named: 0xB8
  // (ё) gives 0xA8 (Ё).
  if (CvCyrillicMode()) {
    switch (c) {
      case 0xB8: return 0xA8;
      case 0xBF: return 0xAF;
      case 0xBA: return 0xAA;
      case 0xB3: return 0xB2;
      default: break;
    }
  }
  return c;
}

// Capitalised, with the letter after the first hyphen raised too.
BmStr SurnameForm(const BmStr& text) {
  const BmStr name = text.CapitalizeFirst();
  const std::string_view view(name.Text(), name.length);
  const size_t hyphen = view.find('-');
  // Without a hyphen, or with one at the very end, there is no second part to raise.
  if (hyphen == std::string_view::npos || hyphen + 1 >= view.size()) return name;
  const uint8_t lead = static_cast<uint8_t>(view[hyphen + 1]);
  std::string out(view.substr(0, hyphen + 1));
  uint64_t n = 1;
  if (Utf8Mode && lead >= 0x80) {
    n = Utf8Length(lead);
    // A character cut short at the end of the text is taken with the bytes present; otherwise the
    // substr below would start past the end and throw.
    if (hyphen + 1 + n > view.size()) n = view.size() - hyphen - 1;
    BmStr letter;
    if (letter.AssignBytes(view.data() + hyphen + 1, n) != 0) return name;
    const BmStr upper = letter.ToUpper();
    out.append(upper.Text(), upper.length);
  } else {
    out += static_cast<char>(RaiseByte(lead));
  }
  out.append(view.substr(hyphen + 1 + n));
  BmStr result;
  if (result.AssignBytes(out.data(), out.size()) != 0) return name;
  return result;
}

}  // namespace

// An index past the end counts as another line, so callers may ask about i + 1 or i + 3 without
// their own bounds check.
bool CvText::SameLine(uint64_t a, uint64_t b) const {
  return a < Tokens.size() && b < Tokens.size() && Tokens[a].LineIndex == Tokens[b].LineIndex;
}

// The token tested for a label is itself taken as the value. The first acceptable value of each
// field wins, since a filled field is not tested again, and full-name labels are left to
// ExtractFullNameLabel.
void CvText::ExtractNameLabels() {
  const uint64_t count = Tokens.size();
  for (uint64_t i = 0; i < count; ++i) {
    if (IsKeywordAt(i, CvFullNameLabels)) continue;
    const BmStr& text = Tokens[i].Text;
    if (LastName.IsEmpty() && IsKeywordAt(i, CvLastNameLabels) && IsCvNameWord(text)) {
      LastName = text;
    } else if (FirstName.IsEmpty() && IsKeywordAt(i, CvFirstNameLabels) && IsCvNameWord(text)) {
      FirstName = text;
    } else if (MiddleName.IsEmpty() && IsKeywordAt(i, CvMiddleNameLabels) && IsCvNameWord(text)) {
      MiddleName = text;
    }
    // Labels are sought in the first half, but at least up to token 51: with 200 tokens the last
    // one tested is 101, with 80 it is 51.
    if (i > count / 2 && i > 50) break;
  }
  int32_t gender = 0;
  // On a miss GenderId keeps the 2 set by ResetFields, so an unlisted first name still counts as a
  // name but gives no gender.
  if (!FirstName.IsEmpty() && (FindInNameList(FirstName, &gender) ||
                               (CvCyrillicMode() && FindInSecondNameList(FirstName, &gender)))) {
    GenderId = gender;
  }
  if (FirstName.IsEmpty() && LastName.IsEmpty()) MiddleName.Free();
}

// Picks surname and patronymic by score around the first name at f: p is the word before, n and m
// the next word as surname and as patronymic, t the word after that. For "Иванов Иван Иванович"
// with the stem known, p = 2, n = 1, m = 3 and t = 0, so Иванович becomes the middle name and
// Иванов the last name.
void CvText::ResolveNameAround(uint64_t f, bool look_back) {
  const uint64_t p = look_back && f > 0 && SameLine(f - 1, f) ? CyrSurnameScore(Tokens[f - 1].Text) : 0;
  uint64_t n = 0, m = 0;
  BmStr next;
  if (SameLine(f + 1, f)) {
    next = Tokens[f + 1].Text;
    n = CyrSurnameScore(next);
    m = PatronymicScore(next);
    // An initial takes the patronymic's place, so the surname is sought beyond it, but next is
    // emptied because a lone letter is not stored as a middle name.
    if (m == 0 && IsInitial(Tokens[f + 1])) {
      m = 1;
      next.Free();
    }
  }
  const uint64_t t = SameLine(f + 2, f) ? CyrSurnameScore(Tokens[f + 2].Text) : 0;
  BmStr middle, last;
  // The comparison is strict: an "ич" word of unknown stem scores 1 both ways and is therefore
  // treated as a surname.
  if (n < m) {
    middle = next;
    if (p < t) {
      last = Tokens[f + 2].Text;
    } else if (p != 0) {
      last = Tokens[f - 1].Text;
    }
  } else if (n != 0 && (p == 0 || p < n)) {
    last = next;
  } else if (p != 0) {
    last = Tokens[f - 1].Text;
  }
  MiddleName = middle.CapitalizeFirst();
  LastName = last.CapitalizeFirst();
}

void CvText::ExtractFullNameLabel() {
  uint64_t i = 0;
  while (i < Tokens.size() && !IsKeywordAt(i, CvFullNameLabels)) ++i;
  if (i >= Tokens.size()) return;
  int32_t gender = 0;
  // The value may begin with the first name or with the surname. In the first case the word before
  // is the label, hence no look back; in the second, token i itself is the surname candidate.
  if (CvCyrillicMode()) {
    uint64_t f = i;
    if (FindInSecondNameList(Tokens[i].Text, &gender)) {
      ResolveNameAround(i, false);
    } else if (SameLine(i + 1, i) && FindInSecondNameList(Tokens[i + 1].Text, &gender)) {
      f = i + 1;
      ResolveNameAround(f, true);
    } else {
      return;
    }
    FirstName = Tokens[f].Text.CapitalizeFirst();
    GenderId = gender;
    return;
  }
  // Both words must fit, else the fields stay empty and RunNameSequence goes on to the next pass.
  if (FindInNameList(Tokens[i].Text, &gender) && SameLine(i + 1, i) &&
      IsCvNameWord(Tokens[i + 1].Text)) {
    FirstName = Tokens[i].Text.CapitalizeFirst();
    LastName = Tokens[i + 1].Text.CapitalizeFirst();
    GenderId = gender;
  }
}

// A match makes both first-name scans jump two tokens, so the name in a salutation is not taken
// for the applicant's.
bool CvText::IsAddresseeAt(uint64_t i) const {
  return IsKeywordAt(i, CvAddresseeKeywords) || IsKeywordAfter(i, CvGreetingKeywords) ||
         (i + 1 < Tokens.size() && IsKeywordAfter(i + 1, CvGreetingKeywords));
}

void CvText::ExtractNameAroundCyrFirstName() {
  const uint64_t count = Tokens.size();
  for (uint64_t i = 0; i < count;) {
    if (IsAddresseeAt(i)) {
      i += 2;
      continue;
    }
    int32_t gender = 0;
    if (!FindInSecondNameList(Tokens[i].Text, &gender)) {
      ++i;
      continue;
    }
    // The word before may stand on another line, but punctuation after it cuts it off from the
    // first name.
    const uint64_t p = i > 0 && Tokens[i - 1].Punct == 0 ? CyrSurnameScore(Tokens[i - 1].Text) : 0;
    uint64_t n = 0, m = 0;
    BmStr next;
    if (i + 1 < count) {
      next = Tokens[i + 1].Text;
      n = CyrSurnameScore(next);
      m = PatronymicScore(next);
      if (m == 0 && IsInitial(Tokens[i + 1])) {
        m = 1;
        next.Free();
      }
    }
    uint64_t t = i + 2 < count ? CyrSurnameScore(Tokens[i + 2].Text) : 0;
    // A merely plausible word that opens a new line with more words on it is more likely running
    // text; alone on its line it may still be the surname.
    if (t == 1 && !SameLine(i + 2, i + 1) && SameLine(i + 3, i + 2)) t = 0;
    BmStr middle, last;
    if (n < m) {
      middle = next;
      if (p < t) {
        last = Tokens[i + 2].Text;
      } else if (p != 0) {
        last = Tokens[i - 1].Text;
      }
    } else if (p == 0) {
      if (n != 0) last = next;
    } else if (p == n) {
      // Here p equals n and is not 0, so both neighbours exist and may be indexed. The tie goes to
      // the word before, unless just the next one shares the first name's line.
      const bool next_on_line = Tokens[i + 1].LineNo == Tokens[i].LineNo;
      const bool before_on_line = Tokens[i - 1].LineNo == Tokens[i].LineNo;
      last = next_on_line && !before_on_line ? next : Tokens[i - 1].Text;
    } else {
      last = p < n ? next : Tokens[i - 1].Text;
    }
    FirstName = Tokens[i].Text.CapitalizeFirst();
    MiddleName = middle.CapitalizeFirst();
    LastName = SurnameForm(last);
    GenderId = gender;
    return;
  }
}

void CvText::ExtractNameAroundLatinFirstName() {
  const uint64_t count = Tokens.size();
  for (uint64_t i = 0; i < count;) {
    if (IsAddresseeAt(i)) {
      i += 2;
      continue;
    }
    int32_t gender = 0;
    if (!FindInNameList(Tokens[i].Text, &gender)) {
      ++i;
      continue;
    }
    uint64_t p = 0;
    if (i > 0) {
      const CvToken& before = Tokens[i - 1];
      // A comma allows the "Smith, John" order even across a line break; without punctuation the
      // surname must share the line.
      if (before.Punct == ',' || (before.Punct == 0 && before.LineNo == Tokens[i].LineNo)) {
        p = LatinSurnameScore(before.Text);
      }
    }
    uint64_t c = i + 1;
    // Steps over a middle initial: in "John A. Smith" the candidate becomes Smith.
    if (c < count && Tokens[c].Text.length == 1 && Tokens[c].Punct == '.') ++c;
    uint64_t q = c < count ? LatinSurnameScore(Tokens[c].Text) : 0;
    // Unlike the Cyrillic pass, a listed first name without a surname beside it is passed over and
    // the scan goes on.
    if (p == 0 && q == 0) {
      ++i;
      continue;
    }
    if (p != 0 && q != 0) {
      const bool before_on_line = Tokens[i - 1].LineNo == Tokens[i].LineNo;
      const bool candidate_on_line = Tokens[c].LineNo == Tokens[i].LineNo;
      // Zeroing the score of the candidate on another line lets the one on the first name's line
      // win, whatever their endings.
      if (before_on_line && !candidate_on_line) q = 0;
      if (candidate_on_line && !before_on_line) p = 0;
    }
    // At least one score is above 0 here, and p is 0 when i is 0, so Tokens[i - 1] is not reached
    // for the first token. A tie takes the word before.
    LastName = SurnameForm(p < q ? Tokens[c].Text : Tokens[i - 1].Text);
    FirstName = Tokens[i].Text.CapitalizeFirst();
    MiddleName.Free();
    GenderId = gender;
    return;
  }
}
