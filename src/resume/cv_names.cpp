/*
 * Builds the name vocabulary and judges single words against it. The two Init functions append
 * label phrases and load packages: a package is read whole, unscrambled in place, split into
 * lines, and each accepted line becomes an entry in a deque that the sorted dictionaries index by
 * address. The lookups and scores then bring a word to the same lower-case single-byte form and
 * search those dictionaries or compare endings. The lists must therefore be filled before a word
 * is judged, and entries must stay put and unchanged once inserted.
 */
#include "resume/cv_names.h"

#include <cstring>
#include <deque>
#include <string_view>

#include "base/char_tables.h"
#include "base/charset.h"
#include "host/disk_files.h"
#include "platform/code_page.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/global_settings.h"
#include "util/key_xor.h"

// These lists serve both scripts: InitCvNameKeywords and InitCvNameKeywordsCyr append to the same
// ones.
KeywordList CvAddresseeKeywords;
KeywordList CvGreetingKeywords;
KeywordList CvLastNameLabels;
KeywordList CvFirstNameLabels;
KeywordList CvMiddleNameLabels;
KeywordList CvFullNameLabels;
CvWordList CvNameStopWords;

namespace {

// The dictionaries hold keys as integers; here they are turned back into the C strings they point
// to.
int32_t CompareKeys(const SortedPairArray*, SortedPairArray::Key a, SortedPairArray::Key b) {
  return CompareNameKeys(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
}

// The dictionaries point into these; a deque never moves its elements.
std::deque<CvNameEntry> latin_entries;
std::deque<CvNameEntry> cyr_entries;

// A UTF-8 literal as windows-1251 bytes.
BmStr Cp1251(const char* utf8) {
  // Room for 32 UTF-16 units, which bounds the literals passed in. In windows-1251 each Cyrillic
  // letter is one byte, so the endings built here can be cut off by length.
  char16_t wide[32];
  const size_t units = platform::MultiByteToWide(platform::kCodePageUtf8, utf8, strlen(utf8), wide, 32);
  char bytes[33];
  const size_t n = platform::WideToMultiByte(1251, wide, units, bytes, 32);
  BmStr out;
  (void)out.AssignBytes(bytes, n);
  return out;
}

bool EndsWith(std::string_view text, const BmStr& ending) {
  const std::string_view e(ending.Text(), ending.length);
  return text.size() >= e.size() && text.substr(text.size() - e.size()) == e;
}

// In windows-1251 the letters А to я fill 0xC0 to 0xFF; Ё, Є, І and Ї and their small forms lie
// below and are listed one by one.
bool IsCyrLetter1251(uint8_t c) {
  return c >= 192 || c == 0xA8 || c == 0xB8 || c == 0xAA || c == 0xBA || c == 0xB2 || c == 0xB3 ||
         c == 0xAF || c == 0xBF;
}

bool IsLetter(uint8_t c) { return (CharClassTable[c] & (kCharLatin | kCharNational)) != 0; }

// An exact byte comparison, so form must already have gone through CvNameForm like the stop words
// themselves.
bool IsStopWord(const BmStr& form) {
  const std::string_view word(form.Text(), form.length);
  for (const BmStr& stop : CvNameStopWords) {
    if (word == std::string_view(stop.Text(), stop.length)) return true;
  }
  return false;
}

// Leaves *gender as it was on a miss, which is why callers set it to 0 first.
bool InDictionary(const SortedPairArray& dict, const BmStr& key, int32_t* gender) {
  SortedPairArray::Value value = 0;
  if (dict.Find(reinterpret_cast<SortedPairArray::Key>(key.Text()), &value) != 0) return false;
  if (gender != nullptr) *gender = reinterpret_cast<const CvNameEntry*>(value)->Gender;
  return true;
}

// The unscrambled text of a package; 7 (the end of data) for an empty file
// reads as no lines.
int ReadNamePackage(const char* file_name, BmStr* text) {
  const BmStr path = JoinPath(JoinPath(GetAppDirectoryPath(), BmStr::FromText("RParse")),
                              BmStr::FromText(file_name));
  // Asks for one byte more than allowed, so that a file over the limit shows as too long instead
  // of being silently cut.
  int status = ReadFileRange(path, 0, kMaxNamePackageBytes + 1, text);
  if (status == 7) return 0;
  if (status != 0) return status;
  if (text->length > kMaxNamePackageBytes) return 8;
  XorBufferWithKey(text->data, text->data, text->length, CvNamePackageKey());
  return 0;
}

// The fields of one line split at TAB; at most three are kept.
struct PackageLine {
  std::string_view fields[3];
  uint64_t count = 0;
};

PackageLine SplitLine(std::string_view line) {
  PackageLine out;
  uint64_t start = 0;
  // Runs one step past the last character so that the end of the line closes the last field. A
  // name, a TAB and "1" give two fields; an empty line gives one empty field.
  for (uint64_t i = 0; i <= line.size() && out.count < 3; ++i) {
    if (i < line.size() && line[i] != '\t') continue;
    // The fields are views into line, so the caller's text must outlive the result.
    out.fields[out.count++] = line.substr(start, i - start);
    start = i + 1;
  }
  return out;
}

// Calls take(line) for each line (LF ends it, CR dropped) until it fails.
template <class Take>
int ForEachLine(const BmStr& text, Take take) {
  std::string_view rest(text.Text(), text.length);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack its LF; the rest then becomes empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string clean;
    for (char c : line) {
      if (c != '\r') clean += c;
    }
    const PackageLine fields = SplitLine(clean);
    // Lines without a second field, with an empty name or with a name over the limit are skipped
    // without failing the package.
    if (fields.count < 2 || fields.fields[0].empty() || fields.fields[0].size() > kMaxNameBytes) continue;
    if (int status = take(fields)) return status;
  }
  return 0;
}

int FillEntry(CvNameEntry* entry, const PackageLine& line) {
  if (int status = entry->Text.AssignBytes(line.fields[0].data(), line.fields[0].size())) return status;
  // A second field that starts with 1 gives gender 1; anything else, an empty field included,
  // gives 0.
  entry->Gender = !line.fields[1].empty() && line.fields[1][0] == '1' ? 1 : 0;
  return 0;
}

// Both key and value are stored as addresses, so key must belong to a buffer that lives as long as
// the dictionary, in practice one inside entry.
int Insert(SortedPairArray* dict, const BmStr& key, const CvNameEntry& entry) {
  return dict->Insert(reinterpret_cast<SortedPairArray::Key>(key.Text()),
                      reinterpret_cast<SortedPairArray::Value>(&entry));
}

}  // namespace

SortedPairArray CvLatinNameDict(CompareKeys);
SortedPairArray CvCyrNameDict(CompareKeys);
SortedPairArray CvCyrStemDict(CompareKeys);

// An empty setting or one longer than kMaxStreamKeyBytes falls back to the default, so the cipher
// is not handed an empty or oversized key from the settings.
BmStr CvNamePackageKey() {
  const char* value = GlobalSettings.GetValue(kCvNamePackageKeySetting);
  if (value != nullptr && *value != 0 && strlen(value) <= kMaxStreamKeyBytes) {
    return BmStr::FromText(value);
  }
  return BmStr::FromText(kCvNamePackageKeyDefault);
}

// In UTF-8 mode words arrive lower-cased by CvNameForm, so bytes are compared directly; in
// single-byte mode lookups pass the word as written and the comparison has to ignore case. The
// dictionaries are ordered by this function, so the mode must not change once they are filled.
int32_t CompareNameKeys(const char* a, const char* b) {
  if (!Utf8Mode) return StrCompareNoCase(a, b);
  const int c = strcmp(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Swaps the ending for the one the patronymic is built on: юрий loses "ий" and gains "ьев", giving
// юрьев as in юрьевич; сергей gives сергеев. Any other name just gains "ов".
BmStr DeriveNameStem(const BmStr& name) {
  static const BmStr kIj = Cp1251("ий"), kEj = Cp1251("ей"), kSoft = Cp1251("ь");
  static const BmStr kSoftEv = Cp1251("ьев"), kEev = Cp1251("еев"), kOv = Cp1251("ов");
  std::string stem(name.Text(), name.length);
  const BmStr* suffix = &kOv;
  if (EndsWith(stem, kIj)) {
    stem.resize(stem.size() - kIj.length);
    suffix = &kSoftEv;
  } else if (EndsWith(stem, kEj)) {
    stem.resize(stem.size() - kEj.length);
    suffix = &kEev;
  } else if (EndsWith(stem, kSoft)) {
    stem.resize(stem.size() - kSoft.length);
    suffix = &kSoftEv;
  }
  stem.append(suffix->Text(), suffix->length);
  BmStr out;
  (void)out.AssignBytes(stem.data(), stem.size());
  return out;
}

// Returns 0 or the first failing status; entries inserted before the failure stay in the
// dictionary.
int LoadCvNamePackage(const char* file_name, SortedPairArray* dictionary) {
  BmStr text;
  if (int status = ReadNamePackage(file_name, &text)) return status;
  const CvNameEntry* previous = nullptr;
  uint64_t added = 0;
  return ForEachLine(text, [&](const PackageLine& line) {
    // Drops a repeat of the entry just added, before it counts towards the limit. Repeats further
    // apart are not caught here and go to Insert.
    if (previous != nullptr && line.fields[0] == std::string_view(previous->Text.Text(), previous->Text.length)) {
      return 0;
    }
    if (++added > kMaxNamePackageEntries) return 8;
    CvNameEntry& entry = latin_entries.emplace_back();
    if (int status = FillEntry(&entry, line)) return status;
    previous = &entry;
    return Insert(dictionary, entry.Text, entry);
  });
}

int LoadCvNamePackageCyr(const char* file_name) {
  BmStr text;
  if (int status = ReadNamePackage(file_name, &text)) return status;
  uint64_t added = 0;
  return ForEachLine(text, [&](const PackageLine& line) {
    if (++added > kMaxNamePackageEntries) return 8;
    CvNameEntry& entry = cyr_entries.emplace_back();
    if (int status = FillEntry(&entry, line)) return status;
    // A line with two fields gets a derived stem. A third field overrides it, and "-", an empty
    // field or an overlong one leaves the stem empty.
    if (line.count < 3) {
      entry.Stem = DeriveNameStem(entry.Text);
    } else if (line.fields[2] != "-" && !line.fields[2].empty() && line.fields[2].size() <= kMaxNameBytes) {
      if (int status = entry.Stem.AssignBytes(line.fields[2].data(), line.fields[2].size())) return status;
    }
    // Text and Stem must be final by now, because the dictionaries take the addresses of their
    // buffers as keys.
    if (int status = Insert(&CvCyrNameDict, entry.Text, entry)) return status;
    return Insert(&CvCyrStemDict, entry.Stem, entry);
  });
}

int InitCvNameKeywords() {
  static const char* const kAddressee[] = {"hello", "hi", "dear", "to"};
  static const char* const kGreeting[] = {"hello", "hi"};
  static const char* const kLast[] = {"lastname", "last name", "family name", "nazwisko"};
  static const char* const kFirst[] = {"firstname", "first name", "given name", "given name", "Imię"};
  static const char* const kFull[] = {"fullname", "full name", "imię i nazwisko", "imie i nazwisko"};
  AddPhrases(&CvAddresseeKeywords, kAddressee);
  AddPhrases(&CvGreetingKeywords, kGreeting);
  AddPhrases(&CvLastNameLabels, kLast);
  AddPhrases(&CvFirstNameLabels, kFirst);
  AddPhrases(&CvFullNameLabels, kFull);
  // A refill after a failed package starts the stop words afresh: the
  // vocabulary it copies is the one in force at the first fill.
  CvNameStopWords.clear();
  for (const BmStr& word : CvVocabulary) CvNameStopWords.push_back(CvNameForm(word));
  // This package is required, while the status of the next one is ignored, so its absence does not
  // fail the fill.
  if (int status = LoadCvNamePackage("p_names_int.pkg", &CvLatinNameDict)) return status;
  (void)LoadCvNamePackage("p_names_pl.pkg", &CvLatinNameDict);
  // Cyrillic mode stops here; the last two packages, both required, are loaded in the other modes.
  if (CvCyrillicMode()) return 0;
  if (int status = LoadCvNamePackage("p_names_est.pkg", &CvLatinNameDict)) return status;
  return LoadCvNamePackage("p_names_ind.pkg", &CvLatinNameDict);
}

// Extends the shared lists with Russian and Ukrainian phrases. The first package is required and
// the second optional; both feed the name and stem dictionaries, which the Latin loader does not
// touch.
int InitCvNameKeywordsCyr() {
  static const char* const kAddressee[] = {
      "добрый", "день", "здравствуйте", "кому", "привет", "уважаемая", "уважаемый",
      "уважаемый(ая)", "уважаемые", "ув", "буду", "ооо", "оао", "зао"};
  static const char* const kGreeting[] = {"добрый", "день", "здравствуйте", "привет"};
  static const char* const kLast[] = {"фамилия", "прізвище"};
  static const char* const kFirst[] = {"имя", "ім’я"};
  static const char* const kMiddle[] = {"отчество", "по-батькові"};
  static const char* const kFull[] = {"фио", "фамилия имя отчество", "прізвище ім’я по-батькові"};
  AddPhrases(&CvAddresseeKeywords, kAddressee);
  AddPhrases(&CvGreetingKeywords, kGreeting);
  AddPhrases(&CvLastNameLabels, kLast);
  AddPhrases(&CvFirstNameLabels, kFirst);
  AddPhrases(&CvMiddleNameLabels, kMiddle);
  AddPhrases(&CvFullNameLabels, kFull);
  if (int status = LoadCvNamePackageCyr("p_names_rus.pkg")) return status;
  (void)LoadCvNamePackageCyr("p_names_kz.pkg");
  return 0;
}

// One byte per letter in the result lets the callers count letters by length and test them through
// byte tables.
BmStr CvNameForm(const BmStr& text) {
  BmStr lower = text.ToLower();
  if (!Utf8Mode) return lower;
  BmStr out;
  EncodeCharsetStr(&out, 1251, lower);
  return out;
}

bool FindInNameList(const BmStr& text, int32_t* gender) {
  // Single-byte mode skips the lower-casing, since CompareNameKeys ignores case there.
  const BmStr key = Utf8Mode ? CvNameForm(text) : text;
  if (key.IsEmpty() || !IsLetter(static_cast<uint8_t>(key.data[0]))) return false;
  return InDictionary(CvLatinNameDict, key, gender);
}

bool FindInSecondNameList(const BmStr& text, int32_t* gender) {
  const BmStr key = Utf8Mode ? CvNameForm(text) : text;
  if (key.IsEmpty()) return false;
  const uint8_t first = static_cast<uint8_t>(key.data[0]);
  // Latin first letters pass too, so an entry written in Latin letters can be found in this
  // dictionary.
  if (!IsLatinByte(first) && !IsCyrLetter1251(first)) return false;
  return InDictionary(CvCyrNameDict, key, gender);
}

// Requires at least two bytes, a letter first, then letters or hyphens, and no stop word. A digit,
// an apostrophe or an inner blank therefore rules a word out.
bool IsCvNameWord(const BmStr& text) {
  const BmStr form = CvNameForm(text);
  if (form.length < 2 || !IsLetter(static_cast<uint8_t>(form.data[0]))) return false;
  for (uint64_t i = 1; i < form.length; ++i) {
    const uint8_t c = static_cast<uint8_t>(form.data[i]);
    if (!IsLetter(c) && c != '-') return false;
  }
  return !IsStopWord(form);
}

// With no stop word involved, "ivanov" scores 2 by its ending, "smith" scores 1 and "smith2"
// scores 0.
int LatinSurnameScore(const BmStr& text) {
  if (!IsCvNameWord(text)) return 0;
  const BmStr form = CvNameForm(text);
  const std::string_view word(form.Text(), form.length);
  for (const char* ending : {"ov", "ev", "in", "yan", "ko"}) {
    if (word.ends_with(ending)) return 2;
  }
  return 1;
}

// Works on the windows-1251 form, where one foreign letter or digit makes the score 0. "петрова"
// scores 2 through "ова" and "мельник" 1, provided they are not stop words.
int CyrSurnameScore(const BmStr& text) {
  static const BmStr kEndings[] = {Cp1251("ов"),  Cp1251("ев"),  Cp1251("ин"),
                                   Cp1251("ова"), Cp1251("ева"), Cp1251("ина"),
                                   Cp1251("кий"), Cp1251("кая"), Cp1251("нко")};
  static const BmStr kMan = Cp1251("мужчина"), kWoman = Cp1251("женщина");
  const BmStr form = CvNameForm(text);
  for (uint64_t i = 0; i < form.length; ++i) {
    const uint8_t c = static_cast<uint8_t>(form.data[i]);
    if (!IsCyrLetter1251(c) && c != '-') return 0;
  }
  if (form.length <= 1 || IsStopWord(form)) return 0;
  const std::string_view word(form.Text(), form.length);
  const bool person_word = word == std::string_view(kMan.Text(), kMan.length) ||
                           word == std::string_view(kWoman.Text(), kWoman.length);
  for (const BmStr& ending : kEndings) {
    // "мужчина" and "женщина" end in "ина" yet are not surnames, so that ending is skipped for
    // them and they score 1. The index must keep pointing at "ина" if the table changes.
    if (&ending == &kEndings[5] && person_word) continue;
    if (EndsWith(word, ending)) return 2;
  }
  return 1;
}

// Cuts the word back to the stem a first name would give: "иванович" leaves "иванов", while
// "серикулы" loses "улы" and gains "ов" to become "сериков". A stem found in CvCyrStemDict scores
// 3.
int PatronymicScore(const BmStr& text) {
  static const BmStr kIch = Cp1251("ич"), kUly = Cp1251("улы"), kOv = Cp1251("ов");
  static const BmStr kFemale[] = {Cp1251("овна"), Cp1251("евна"), Cp1251("инична"),
                                  Cp1251("івна"), Cp1251("ївна"), Cp1251("кызы")};
  const BmStr form = CvNameForm(text);
  for (uint64_t i = 0; i < form.length; ++i) {
    const uint8_t c = static_cast<uint8_t>(form.data[i]);
    if (!IsLatinByte(c) && !IsCyrLetter1251(c)) return 0;
  }
  const std::string_view word(form.Text(), form.length);
  std::string stem;
  if (EndsWith(word, kIch)) {
    stem.assign(word.substr(0, word.size() - kIch.length));
  } else if (EndsWith(word, kUly)) {
    stem.assign(word.substr(0, word.size() - kUly.length));
    stem.append(kOv.Text(), kOv.length);
  } else {
    for (const BmStr& ending : kFemale) {
      // These endings are distinctive enough to score without a stem lookup: "ивановна" gets 2
      // here and 1 as a surname, so it is taken as the patronymic.
      if (EndsWith(word, ending)) return 2;
    }
    return 0;
  }
  SortedPairArray::Value value = 0;
  return CvCyrStemDict.Find(reinterpret_cast<SortedPairArray::Key>(stem.c_str()), &value) == 0 ? 3 : 1;
}
