// The phone pass: numbers after phone keywords and numbers recognised by
// their shape, split into country code, region code, main part and
// extension, and brought to one written form.
#include <cstring>
#include <string>

#include "resume/cv_text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

BmStr Str(const std::string& text) {
  BmStr result;
  if (!text.empty()) (void)result.AssignBytes(text.data(), text.size());  // empty when out of memory
  return result;
}

uint64_t CountDigits(const std::string& text) {
  uint64_t count = 0;
  for (char c : text) count += IsDigit(c) ? 1 : 0;
  return count;
}

uint64_t LeadingDigits(const std::string& text) {
  uint64_t k = 0;
  while (k < text.size() && IsDigit(text[k])) ++k;
  return k;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && LeadingDigits(text) == text.size();
}

void TrimLeft(std::string* text) {
  size_t k = 0;
  while (k < text->size() && ((*text)[k] == ' ' || (*text)[k] == '\t')) ++k;
  text->erase(0, k);
}

// The rest after a cut: leading blanks, then one "-", then blanks again.
std::string RestAfter(const std::string& text, size_t at) {
  std::string rest = text.substr(at);
  TrimLeft(&rest);
  if (!rest.empty() && rest[0] == '-') rest.erase(0, 1);
  TrimLeft(&rest);
  return rest;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// Digits, "-", "(", ")", a leading "+" and a "+" right after a leading "(".
bool IsNumberText(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.data[i];
    if (IsDigit(c) || c == '-' || c == '(' || c == ')') continue;
    if (c == '+' && (i == 0 || (i == 1 && text.data[0] == '('))) continue;
    return false;
  }
  return true;
}

// The kind a word of the phone kind lists gives, or 0.
uint32_t KindOfWord(const CvToken& token, bool whole_text) {
  // The position in this array fixes the kind: 1 home, 2 work, 3 mobile. A word present in two
  // lists gets the earlier kind.
  const CvWordList* lists[] = {&CvHomePhoneWords, &CvWorkPhoneWords, &CvMobilePhoneWords};
  for (uint32_t k = 0; k < 3; ++k) {
    const bool found =
        whole_text ? CvWordIsOneOf(token.Text, *lists[k]) : token.IsInWordList(*lists[k]);
    if (found) return k + 1;
  }
  return 0;
}

// Cyrillic mode, a main part without a region code: the national spellings
// with the trunk prefix 8 or a three-digit code in front. 13 rejects.
int SplitNationalRegion(std::string* main, std::string* region) {
  // m refers to *main itself, so in each branch the region is cut out before *main is overwritten.
  const std::string& m = *main;
  // "8-495-1234567" gives region 495 and main 1234567. A code of no digits or of more than five
  // cannot be a region and rejects the number.
  if (m.size() > 9 && (StartsWith(m, "8-") || StartsWith(m, "8 "))) {
    const std::string rest = m.substr(2);
    const uint64_t k = LeadingDigits(rest);
    if (k == 0 || k > 5) return 13;
    *region = rest.substr(0, k);
    *main = RestAfter(rest, k);
    return 0;
  }
  // An unbroken national number: 84951234567 gives 495 and 1234567.
  if (m.size() == 11 && m[0] == '8' && AllDigits(m)) {
    *region = m.substr(1, 3);
    *main = m.substr(4);
    return 0;
  }
  // The code is attached to the 8 but set off from the rest: "8495 123-45-67" gives 495 and
  // "123-45-67".
  if (m.size() > 4 && m[0] == '8' && CountDigits(m) == 11 && IsDigit(m[1]) && IsDigit(m[2]) &&
      IsDigit(m[3]) && !IsDigit(m[4])) {
    *region = m.substr(1, 3);
    *main = RestAfter(m, 4);
    return 0;
  }
  // No trunk prefix: three digits count as a region if exactly seven more follow, as in "495
  // 123-45-67". "123-4567" has just four after the code and stays a local number.
  if (m.size() > 4 && LeadingDigits(m) >= 3 && (m[3] == ' ' || m[3] == '-')) {
    std::string packed;
    for (size_t i = 4; i < m.size(); ++i) {
      if (m[i] != ' ' && m[i] != '-') packed.push_back(m[i]);
    }
    if (packed.size() == 7 && AllDigits(packed)) {
      *region = m.substr(0, 3);
      *main = m.substr(4);
    }
  }
  return 0;
}

}  // namespace

// The extension is left out, so two numbers that differ in it alone compare as the same.
std::string CvPhone::Digits() const {
  std::string digits;
  for (const BmStr* part : {&CountryCode, &RegionCode, &MainPart}) {
    for (uint64_t i = 0; i < part->length; ++i) {
      if (IsDigit(part->data[i])) digits.push_back(part->data[i]);
    }
  }
  return digits;
}

// Containment lets a local spelling match the full one: 1234567 lies inside 74951234567. A number
// without digits matches every other.
bool CvPhone::SameNumber(const CvPhone& other) const {
  const std::string a = Digits();
  const std::string b = other.Digits();
  return a.empty() || b.empty() || a.find(b) != std::string::npos ||
         b.find(a) != std::string::npos;
}

// Rewrites main parts of five to seven digits from their digits alone, in Cyrillic mode: 12345
// becomes 1-23-45, 123456 becomes 12-34-56 and 1234567 becomes 123-4567. Other lengths keep their
// spelling.
void CvPhone::GroupLocalNumber() {
  if (!CvCyrillicMode()) return;
  std::string digits;
  for (uint64_t i = 0; i < MainPart.length; ++i) {
    if (IsDigit(MainPart.data[i])) digits.push_back(MainPart.data[i]);
  }
  switch (digits.size()) {
    case 5:
      MainPart = Str(digits.substr(0, 1) + "-" + digits.substr(1, 2) + "-" + digits.substr(3));
      break;
    case 6:
      MainPart = Str(digits.substr(0, 2) + "-" + digits.substr(2, 2) + "-" + digits.substr(4));
      break;
    case 7:
      MainPart = Str(digits.substr(0, 3) + "-" + digits.substr(3));
      break;
    default:
      break;
  }
}

// Splits the raw text in MainPart into country, region and main part. The pieces are gathered in
// locals, so a rejection (13) leaves the fields as they were. A number that already has a country
// or region code counts as done.
int CvPhone::Normalize() {
  if (!CountryCode.IsEmpty() || !RegionCode.IsEmpty()) return 0;
  const bool cyrillic = CvCyrillicMode();
  std::string n = Std(MainPart);
  TrimLeft(&n);
  std::string country;
  std::string region;
  std::string main;
  bool split = false;
  if (!n.empty() && n[0] == '+') {
    n.erase(0, 1);
    TrimLeft(&n);
    // Two full international forms are cut by position: 79161234567 gives 7, 916 and 1234567, and
    // 380441234567 gives 38, 044 and 1234567.
    if (AllDigits(n) && n[0] == '7' && n.size() == 11) {
      country = "7", region = n.substr(1, 3), main = n.substr(4);
      split = true;
    } else if (AllDigits(n) && StartsWith(n, "38") && n.size() == 12) {
      country = "38", region = n.substr(2, 3), main = n.substr(5);
      split = true;
    } else {
      const uint64_t k = LeadingDigits(n);
      // Without a break after one to three digits the country code cannot be told apart, so
      // "+48123456789" is kept whole in MainPart and accepted.
      if (k == 0 || k > 3) {
        MainPart = Str("+" + n);
        return 0;
      }
      country = n.substr(0, k);
      n = RestAfter(n, k);
    }
  }
  if (!split) {
    // Drops the trunk prefix so that "8(495)1234567" is read by the bracket branch below.
    if (cyrillic && StartsWith(n, "8(")) n.erase(0, 1);
    if (!n.empty() && n[0] == '(') {
      const size_t close = n.find(')');
      if (close == std::string::npos) return 13;
      std::string text;
      for (size_t i = 1; i < close; ++i) {
        if (n[i] != ' ' && n[i] != '\t') text.push_back(n[i]);
      }
      // A country code may stand inside the brackets: "(+7495)" gives country 7 and region 495,
      // and below "(8-495)" loses its prefix in the same way.
      if (cyrillic && country.empty() && StartsWith(text, "+7")) {
        country = "7";
        text.erase(0, 2);
      }
      if (cyrillic && StartsWith(text, "8-")) text.erase(0, 2);
      if (!AllDigits(text)) return 13;
      region = text;
      n = RestAfter(n, close + 1);
    }
    main = n;
    // Brackets left in the main part mean an unusual layout, and no further region is cut from it.
    if (main.find('(') == std::string::npos && main.find(')') == std::string::npos) {
      if (!country.empty() && region.empty()) {
        const uint64_t k = LeadingDigits(main);
        if (k == 0) return 13;
        // After a country code, up to five leading digits are the region: "+48 22 1234567" gives
        // 22 and 1234567. A longer run has no visible region, so "+48 123456789" keeps it as the
        // main part.
        if (k > 5) {
          CountryCode = Str(country);
          MainPart = Str(main);
          return 0;
        }
        region = main.substr(0, k);
        main = RestAfter(main, k);
      }
      if (cyrillic && region.empty()) {
        if (int status = SplitNationalRegion(&main, &region)) return status;
      }
      // Brings "+380 44 1234567" to the same 38 and 044 that the unbroken twelve-digit form gives,
      // so both are written alike.
      if (cyrillic && country == "380" && region.size() == 2) {
        country = "38";
        region = "0" + region;
      }
    }
    // Years, house numbers and other short digit groups end here: a main part needs at least five
    // digits.
    if (CountDigits(main) <= 4) return 13;
  }
  CountryCode = Str(country);
  RegionCode = Str(region);
  MainPart = Str(main);
  GroupLocalNumber();
  // Must follow the region split. An operator code overrides a kind taken from a keyword, so a
  // number labelled as home still becomes mobile.
  if (cyrillic && !RegionCode.IsEmpty() && (country.empty() || country == "7" || country == "38") &&
      CvWordIsOneOf(RegionCode, CvMobileOperatorCodes)) {
    Kind = 3;
  }
  return 0;
}

// Builds the written form from the parts present, for example "+7 (495) 123-4567 #12".
BmStr CvPhone::Format(const CvPhone& phone) {
  std::string text;
  if (!phone.CountryCode.IsEmpty()) text += "+" + Std(phone.CountryCode) + " ";
  if (!phone.RegionCode.IsEmpty()) text += "(" + Std(phone.RegionCode) + ") ";
  text += Std(phone.MainPart);
  if (!phone.Extension.IsEmpty()) text += " #" + Std(phone.Extension);
  return Str(text);
}

// The first spelling of a number is kept; a repeat can just supply a kind the listed one lacks. A
// new number is normalised in place and removed again if Normalize rejects it, so rejected numbers
// do not stay in the list.
void CvPhoneList::Add(const CvPhone& phone) {
  for (CvPhone& listed : items) {
    if (!listed.SameNumber(phone)) continue;
    if (listed.Kind == 0) listed.Kind = phone.Kind;
    return;
  }
  items.push_back(phone);
  if (items.back().Normalize() != 0) items.pop_back();
}

BmStr CvPhoneList::JoinByKind(uint32_t kind, bool with_unclassified) const {
  std::string joined;
  for (const CvPhone& phone : items) {
    if (phone.Kind != kind && !(with_unclassified && phone.Kind == 0)) continue;
    if (!joined.empty()) joined += ", ";
    joined += Std(CvPhone::Format(phone));
  }
  return Str(joined);
}

bool CvText::LooksLikePhoneStart(uint64_t index) const {
  const CvToken& token = Tokens[index];
  const std::string t = Std(token.Text);
  // A short token closed by punctuation, such as a year before a comma, is not taken as the start
  // of a number.
  if (token.Punct != 0 && t.size() <= 6) return false;
  auto digit = [&](size_t i) { return i < t.size() && IsDigit(t[i]); };
  if (t.size() >= 2 && t[0] == '+' && digit(1) && (t.size() == 2 || digit(2) || t[2] == '-')) {
    return true;
  }
  // The shapes below are national spellings, such as "(495)", "8495-" or "123-45-67", and count in
  // Cyrillic mode alone.
  if (!CvCyrillicMode()) return false;
  if (t[0] == '(' && digit(1) && digit(2) && digit(3) && t.size() > 4 && t[4] == ')') return true;
  if (t[0] == '8' && digit(1) && digit(2) && digit(3) && (t.size() == 4 || t[4] == '-')) {
    return true;
  }
  if (StartsWith(t, "8-") && digit(2) && digit(3) && digit(4)) return true;
  auto shape = [&](const char* pattern) {  // D a digit, any other byte itself
    if (t.size() != strlen(pattern)) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      if (pattern[i] == 'D' ? !IsDigit(t[i]) : t[i] != pattern[i]) return false;
    }
    return true;
  };
  if (shape("DDD-DD-DD") || shape("DDD-DDDD")) return true;
  if (StartsWith(t, "(+") && digit(2) && digit(3) && digit(4) && digit(5) && t.size() > 6 &&
      t[6] == ')') {
    return true;
  }
  return StartsWith(t, "(8-") && digit(3) && digit(4) && digit(5) && digit(6) && digit(7) &&
         t.size() > 8 && t[8] == ')';
}

// Reads records from index on and returns how many tokens were consumed, 0 meaning nothing usable.
// The list is emptied first, and records are opened ahead of their content, so some may end
// without a main part and callers must skip those.
uint64_t CvText::ParsePhoneTokens(uint64_t index, CvPhoneList* list) const {
  list->SetCount(0);
  bool extension_pending = false;
  auto begin_record = [&] {
    list->items.emplace_back();
    extension_pending = false;
  };
  if (index >= Tokens.size()) return 0;
  const uint64_t first_line = Tokens[index].LineIndex;
  uint64_t i = index;
  for (; i < Tokens.size(); ++i) {
    const CvToken& token = Tokens[i];
    // A run covers the starting line and at most the two after it.
    if (token.LineIndex > first_line + 2) break;
    if (memchr(token.Text.Text(), '@', token.Text.length) != nullptr) break;
    // A line break closes the record, so a number is not joined across lines.
    if (i == index || token.LineIndex != Tokens[i - 1].LineIndex) begin_record();
    if (uint32_t kind = KindOfWord(token, true)) {
      if (list->items.back().Kind == 0) list->items.back().Kind = kind;
      continue;
    }
    CvPhone* current = &list->items.back();
    const std::string text = Std(token.Text);
    // An empty token passes as number text, so the branches after this one can read text[0].
    if (IsNumberText(token.Text)) {
      // The number after an extension mark completes the record, and what follows belongs to a new
      // one.
      if (extension_pending) {
        current->Extension = token.Text;
        begin_record();
        current = &list->items.back();
      } else {
        // Split numbers are joined with blanks: "495", "123", "45" and "67" give "495 123 45 67".
        // Normalize relies on the blanks to find the region code.
        current->MainPart =
            Str(current->MainPart.IsEmpty() ? text : Std(current->MainPart) + " " + text);
      }
    } else if (text[0] == '#') {
      if (!current->Extension.IsEmpty()) break;
      if (text.size() == 1) {
        extension_pending = true;
      } else {
        current->Extension = Str(text.substr(1));
      }
    } else if (uint32_t kind = KindOfWord(token, false)) {
      // This kind belongs to the record read so far, and the word then closes it, unlike a
      // whole-text match above, which leaves the record open.
      if (current->Kind == 0) current->Kind = kind;
      begin_record();
      continue;
    } else if (token.IsInWordList(CvContactPhoneWords)) {
      begin_record();
      continue;
    } else if (token.IsInWordList(CvPhoneExtensionWords)) {
      extension_pending = true;
    } else {
      break;
    }
    // More than ten digits make a full number, so the next digits start another one even without a
    // separator.
    if (current->Digits().size() > 10) {
      begin_record();
      continue;
    }
    // A comma or semicolon parts two numbers, a full stop is tolerated as in an abbreviation, and
    // other punctuation ends the run.
    if (token.Punct == ',' || token.Punct == ';') {
      begin_record();
    } else if (token.Punct != 0 && token.Punct != '.') {
      break;
    }
  }
  return i - index;
}

void CvText::ExtractPhonesAfterKeywords() {
  CvPhoneList found;
  for (uint64_t i = 0; i < Tokens.size();) {
    if (!IsKeywordAt(i, CvPhoneKeywords)) {
      ++i;
      continue;
    }
    const uint64_t n = ParsePhoneTokens(i, &found);
    if (n == 0) {
      ++i;
      continue;
    }
    uint32_t kind = 0;
    // The word before the phone keyword may name the kind, as in "mobile phone"; it has to share
    // the keyword's line.
    if (i >= 2 && Tokens[i - 2].LineIndex == Tokens[i - 1].LineIndex) {
      const CvWordList* lists[] = {&CvHomePhoneWords, &CvWorkPhoneWords, &CvMobilePhoneWords};
      for (uint32_t k = 0; k < 3 && kind == 0; ++k) {
        CvTakeOptions options;
        options.SameLine = true;
        options.Backward = true;
        options.MaxTokens = 1;
        options.AllowedWords = lists[k];
        uint64_t taken = 0;
        (void)TakeValueAfterKeyword(i - 2, options, &taken);
        if (taken != 0) kind = k + 1;
      }
    }
    for (CvPhone& phone : found.items) {
      if (phone.MainPart.IsEmpty()) continue;
      // A kind found within the record takes precedence over the one before the keyword.
      if (phone.Kind == 0) phone.Kind = kind;
      Phones.Add(phone);
    }
    i += n;
  }
}

void CvText::ExtractPhones() {
  ExtractPhonesAfterKeywords();
  bool mobile = false;
  bool home_or_other = false;
  for (const CvPhone& phone : Phones.items) {
    mobile = mobile || phone.Kind == 3;
    home_or_other = home_or_other || phone.Kind == 1 || phone.Kind == 0;
  }
  // With a mobile number and a home or unclassified one found by keyword, guessing by shape is
  // skipped. Work numbers alone do not stop it.
  if (mobile && home_or_other) return;
  CvPhoneList found;
  for (uint64_t i = 0; i < Tokens.size();) {
    const uint64_t n = LooksLikePhoneStart(i) ? ParsePhoneTokens(i, &found) : 0;
    if (n == 0) {
      ++i;
      continue;
    }
    for (const CvPhone& phone : found.items) {
      // Numbers already found by keyword turn up again here; Add merges them instead of listing
      // them twice.
      if (!phone.MainPart.IsEmpty()) Phones.Add(phone);
    }
    i += n;
  }
}
