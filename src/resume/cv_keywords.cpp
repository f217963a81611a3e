/*
 * Holds the word and phrase lists that the CV passes match tokens against, and the caseless
 * comparison behind that matching. InitCvKeywordLists runs the fill steps under a lock and
 * publishes a flag at the end; the phone step has a flag and lock of its own and may have run
 * earlier. Source words are UTF-8 and pass through CvKeywordText, which gives them the byte form
 * of the process. The language and Utf8Mode are read while filling, so both must be settled before
 * the first fill: filled lists are not converted again.
 */
#include "resume/cv_keywords.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/char_tables.h"
#include "base/utf8_char.h"
#include "platform/code_page.h"

// A KeywordList phrase is compared with a run of consecutive tokens, a CvWordList entry with a
// single one. A label of several words therefore belongs in the first kind.
KeywordList CvAddressKeywords;
KeywordList CvLocationKeywords;
KeywordList CvBirthKeywords;
KeywordList CvBirthAfterKeywords;
KeywordList CvAgeKeywords;
KeywordList CvAgeAfterKeywords;
KeywordList CvExperienceKeywords;
CvWordList CvVocabulary;
CvWordList CvResumeMarkers;
CvWordList CvCurrencyPrefixes;
CvWordList CvCurrencySuffixes;
CvWordList CvBirthDateWords;
CvWordList CvExperienceFillers;
KeywordList CvPhoneKeywords;
CvWordList CvHomePhoneWords;
CvWordList CvWorkPhoneWords;
CvWordList CvMobilePhoneWords;
CvWordList CvContactPhoneWords;
CvWordList CvPhoneExtensionWords;
CvWordList CvMobileOperatorCodes;
KeywordList CvSalaryKeywords;
CvWordList CvCurrencyWords;
CvWordList CvSalaryFillers;
// The order of entries matters here, so add a spelling at the place where it should be tried.
std::vector<CvCurrencySpelling> CvCurrencySpellings;

namespace {

// Held for the whole fill, including the phone step, which takes its own lock inside. The phone
// step does not take this one, so the two cannot deadlock.
std::mutex fill_lock;
std::atomic<bool> lists_filled{false};

// Keyword texts are short words; a longer source is cut rather than grown.
constexpr size_t kMaxKeywordUnits = 128;

// U+2019 is the apostrophe inside "ім’я"; counting it as Cyrillic keeps that word on one code
// page.
bool IsCyrillicUnit(char16_t c) { return (c >= 0x400 && c <= 0x4FF) || c == 0x2019; }

template <size_t N>
void AddWords(CvWordList* list, const char* const (&words)[N]) {
  for (const char* word : words) AddCvWord(list, word);
}

// These words end a value taken with StopAtVocabulary, so each addition can shorten locations and
// addresses. In "регион: город Киев" the word "город" stops the take after "регион" at once, and
// the search then finds "Киев" after the label "город".
void FillVocabulary(bool cyrillic) {
  static const char* const kEvery[] = {
      "mr",  "mrs", "person",    "resume",  "regards", "name",   "cv",    "phone",
      "fax", "tel", "telephone", "telefon", "email",   "e-mail", "vitae", "from"};
  static const char* const kCyr[] = {
      "возраст",   "год",         "график",      "дата",     "для",        "женский",     "женщина",
      "занятость", "зарплата",    "и",           "имя",      "ім’я",       "лицо",        "мужской",
      "мужчина",   "образование", "обучаемость", "пол",      "проживание", "проживания",  "резюме",
      "рубрика",   "соискатель",  "уважением",   "фио",      "отчество",   "по-батькові", "зовут",
      "тел",       "телефон",     "трудовая",    "контакты", "контактный", "контактная",  "цель",
      "ru",        "украина",     "город"};
  AddWords(&CvVocabulary, kEvery);
  if (cyrillic) AddWords(&CvVocabulary, kCyr);
}

// One table or the other is used, not a common one plus additions, which is why the Cyrillic table
// carries Latin words of its own.
void SelectResumeMarkers(bool cyrillic) {
  static const char* const kCyr[] = {
      "должность",  "образование",  "опыт",    "резюме", "специальность",
      "цель",       "деятельность", "область", "cv",     "education",
      "experience", "position",     "resume",  "vitae",  "work"};
  static const char* const kOther[] = {"position",   "education", "experience", "resume",
                                       "profession", "objective", "cv",         "education",
                                       "vitae",      "work",      "skills"};
  if (cyrillic) {
    AddWords(&CvResumeMarkers, kCyr);
  } else {
    AddWords(&CvResumeMarkers, kOther);
  }
}

// Longer labels are listed beside their first word on purpose to be matched whole. For "адрес
// проживания: Киев" the label "адрес" matches first, but "проживания" is in the vocabulary and
// stops the take; one token later the full phrase matches and gives "Киев".
void InitCvAddressKeywords(bool cyrillic) {
  static const char* const kEvery[] = {"address", "adres", "adres zamieszkania", "aadress"};
  static const char* const kCyr[] = {
      "адрес",    "адреса",    "место жительства", "место проживания", "адрес проживания",
      "проживаю", "проживает", "прописка",         "прописки",         "прописан"};
  AddPhrases(&CvAddressKeywords, kEvery);
  if (cyrillic) AddPhrases(&CvAddressKeywords, kCyr);
}

// "место проживания" and "место жительства" are address labels too, so one line can fill both the
// location and the address.
void InitCvLocationKeywords(bool cyrillic) {
  static const char* const kEvery[] = {"location", "region", "city"};
  static const char* const kCyr[] = {
      "регион",           "город",           "проживание", "регион проживания", "место проживания",
      "город проживания", "место жительства"};
  AddPhrases(&CvLocationKeywords, kEvery);
  if (cyrillic) AddPhrases(&CvLocationKeywords, kCyr);
}

// Fills the lists of the three ways to a birth date: labels before the date, labels after it, and
// ages with their labels. "ur" and "urodzenia" stand in both of the first two lists because they
// can be written on either side.
void InitCvBirthKeywords(bool cyrillic) {
  static const char* const kBirth[] = {"birth", "birth date", "birth day", "day of birth",
                                       "dob",   "ur",         "urodzenia"};
  static const char* const kBirthCyr[] = {"рожд", "рождения", "родился", "родилась",  "г/р",
                                          "д/р",  "д.р",      "р",       "народження"};
  static const char* const kAfter[] = {"ur", "urodzenia"};
  static const char* const kAfterCyr[] = {"года рождения", "г/р", "г.р"};
  static const char* const kAge[] = {"age", "vanus"};
  static const char* const kAgeCyr[] = {"возраст", "возраст лет"};
  static const char* const kAgeAfterCyr[] = {"г", "год", "года", "лет"};
  static const char* const kMonths[] = {
      "january",   "february", "march",    "april",    "may", "june", "july", "august",
      "september", "october",  "november", "december", "jan", "feb",  "mar",  "apr",
      "may",       "jun",      "jul",      "aug",      "sep", "oct",  "nov",  "dec"};
  // The forms of the project's national month tables: abbreviations, then
  // full names in both cases.
  static const char* const kMonthsCyr[] = {
      "янв",     "фев",     "февр",    "мар",     "апр",     "май",     "мая",      "июн",
      "июл",     "авг",     "сен",     "сент",    "окт",     "ноя",     "нояб",     "дек",
      "январь",  "января",  "февраль", "февраля", "март",    "марта",   "апрель",   "апреля",
      "июнь",    "июня",    "июль",    "июля",    "август",  "августа", "сентябрь", "сентября",
      "октябрь", "октября", "ноябрь",  "ноября",  "декабрь", "декабря", "г",        "года"};
  AddPhrases(&CvBirthKeywords, kBirth);
  if (cyrillic) AddPhrases(&CvBirthKeywords, kBirthCyr);
  AddPhrases(&CvBirthAfterKeywords, kAfter);
  if (cyrillic) AddPhrases(&CvBirthAfterKeywords, kAfterCyr);
  AddPhrases(&CvAgeKeywords, kAge);
  if (cyrillic) AddPhrases(&CvAgeKeywords, kAgeCyr);
  // There are no Latin phrases for this list, so outside the Cyrillic mode it stays empty and
  // ExtractAge(true) finds nothing.
  if (cyrillic) AddPhrases(&CvAgeAfterKeywords, kAgeAfterCyr);
  AddWords(&CvBirthDateWords, kMonths);
  if (cyrillic) AddWords(&CvBirthDateWords, kMonthsCyr);
}

void InitCvExperienceKeywords(bool cyrillic) {
  static const char* const kCyr[] = {"опыт работы", "стаж"};
  // Words that may stand between the label and the number; ExtractExperience steps over any run of
  // them. A word missing here makes the number parse fail for that label.
  static const char* const kFillersCyr[] = {"лет", "года", "от", "более", "свыше"};
  CvExperienceKeywords.Add("experience");
  if (cyrillic) AddPhrases(&CvExperienceKeywords, kCyr);
  AddCvWord(&CvExperienceFillers, "from");
  if (cyrillic) AddWords(&CvExperienceFillers, kFillersCyr);
}

void FillCurrencies(bool cyrillic) {
  static const char* const kPrefixes[] = {"$", "usd", "eur"};
  static const char* const kPrefixesCyr[] = {"rur", "uah"};
  static const char* const kSuffixesCyr[] = {"г.р", "г/р", "года", "руб", "рублей"};
  AddWords(&CvCurrencyPrefixes, kPrefixes);
  if (cyrillic) AddWords(&CvCurrencyPrefixes, kPrefixesCyr);
  // Copied after the Cyrillic prefixes are in, so "rur" and "uah" count as suffixes as well. A
  // prefix added below this line would not become a suffix.
  CvCurrencySuffixes = CvCurrencyPrefixes;
  if (cyrillic) AddWords(&CvCurrencySuffixes, kSuffixesCyr);
}

}  // namespace

// Every language other than English counts as Cyrillic, so the Cyrillic tables are the rule and
// English is the exception.
bool CvCyrillicMode() { return ProcessLanguage != Language::kEnglish; }

// Outside UTF-8 mode each UTF-16 unit becomes at most one byte, with the code page chosen per
// unit. "komórkowy" is ten bytes in UTF-8 and nine here, its "ó" coming from windows-1250; "тел"
// becomes three windows-1251 bytes. CV text must be in the same form for the comparison to match.
BmStr CvKeywordText(const char* utf8_text) {
  const size_t n = strlen(utf8_text);
  if (Utf8Mode) return BmStr::FromText(utf8_text);
  char16_t wide[kMaxKeywordUnits];
  const size_t units =
      platform::MultiByteToWide(platform::kCodePageUtf8, utf8_text, n, wide, kMaxKeywordUnits);
  // One byte per unit at most, plus the closing zero, so the loop cannot run past the end.
  char bytes[kMaxKeywordUnits + 1];
  size_t length = 0;
  for (size_t i = 0; i < units; ++i) {
    if (wide[i] < 0x80) {
      bytes[length++] = static_cast<char>(wide[i]);
      continue;
    }
    const uint64_t page = IsCyrillicUnit(wide[i]) ? 1251 : 1250;
    // A unit that does not convert to exactly one byte is left out and the rest of the word is
    // kept.
    if (platform::WideToMultiByte(page, &wide[i], 1, &bytes[length], 1) == 1) ++length;
  }
  bytes[length] = 0;
  return BmStr::FromText(bytes);
}

void AddCvWord(CvWordList* list, const char* utf8_text) {
  list->push_back(CvKeywordText(utf8_text));
}

// Splitting works on the converted text. The source must hold at least one word: a phrase without
// words would match at every position that IsKeywordAt accepts.
void KeywordList::Add(const char* utf8_text) {
  const BmStr text = CvKeywordText(utf8_text);
  std::vector<BmStr> words;
  uint64_t start = 0;
  // Runs one step past the last byte so that the end closes the final word as a blank would.
  // "birth date" gives bytes 0 to 4 and 6 to 9; a doubled blank adds no empty word.
  for (uint64_t i = 0; i <= text.length; ++i) {
    if (i < text.length && text.data[i] != ' ') continue;
    if (i > start) {
      BmStr word;
      if (word.AssignBytes(text.data + start, i - start) != 0) return;  // the phrase is left out
      words.push_back(std::move(word));
    }
    start = i + 1;
  }
  phrases.push_back(std::move(words));
}

bool CvWordEquals(const char* a, uint64_t a_length, const char* b, uint64_t b_length) {
  // In UTF-8 mode this also means that two case forms of different byte length do not match.
  if (a_length != b_length) return false;
  if (Utf8Mode) {
    // Both texts are whole strings here: compare as written, zero-terminated.
    return Utf8EqualNoCase(a, b);
  }
  for (uint64_t i = 0; i < a_length; ++i) {
    // The casts keep bytes from 0x80 up, where the Cyrillic letters lie, from turning negative
    // where char is signed.
    if (FoldByte(static_cast<uint8_t>(a[i])) != FoldByte(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

bool CvWordEquals(const BmStr& a, const BmStr& b) {
  return CvWordEquals(a.Text(), a.length, b.Text(), b.length);
}

// A linear search, so an empty list matches nothing and the order of entries has no effect.
bool CvWordIsOneOf(const BmStr& word, const CvWordList& list) {
  for (const BmStr& entry : list) {
    if (CvWordEquals(word, entry)) return true;
  }
  return false;
}

// Appends without a guard of its own, so a second run would double every entry. InitCvKeywordLists
// calls it under its lock, before the flag is set.
void InitCvSalaryKeywords() {
  static const char* const kLabels[] = {"salary", "salary level", "compensation",
                                        "compensation level"};
  static const char* const kLabelsCyr[] = {
      "зарплата",         "зарплаты", "зп",    "з/п", "з п", "зароботной платы", "вознаграждение",
      "вознаграждения",   "дохода",   "оклад", "пожелания по зарплате"};
  static const char* const kWords[] = {"$", "usd", "eur"};
  static const char* const kWordsCyr[] = {"руб", "рублей", "уе", "грн", "гривен", "grn", "uah"};
  static const char* const kFillers[] = {"starting", "from"};
  // Tried in this order; the Cyrillic spellings only in the Cyrillic mode.
  static const struct {
    const char* code;
    const char* text;
    bool cyrillic;
  } kSpellings[] = {
      {"USD", "usd", false},  {"USD", "$", false},     {"EUR", "eur", false},
      {"USD", "долл", true},  {"USD", "уе", true},     {"USD", "у.е", true},
      {"EUR", "евро", true},  {"RUR", "р", true},      {"RUR", "руб", true},
      {"RUR", "рублей", true}, {"RUR", "rub", true},   {"RUR", "rur", true},
      {"UAH", "грн", true},   {"UAH", "гривен", true}, {"UAH", "grn", true},
      {"UAH", "uah", true},
  };
  const bool cyrillic = CvCyrillicMode();
  AddPhrases(&CvSalaryKeywords, kLabels);
  AddWords(&CvCurrencyWords, kWords);
  if (cyrillic) {
    AddPhrases(&CvSalaryKeywords, kLabelsCyr);
    AddWords(&CvCurrencyWords, kWordsCyr);
  }
  // Must follow the Cyrillic additions above: the fillers are all currency words plus "starting",
  // "from" and, in the Cyrillic mode, "от".
  CvSalaryFillers = CvCurrencyWords;
  AddWords(&CvSalaryFillers, kFillers);
  if (cyrillic) AddCvWord(&CvSalaryFillers, "от");
  for (const auto& spelling : kSpellings) {
    if (spelling.cyrillic && !cyrillic) continue;
    // The code pointer refers to a string literal and stays valid for the life of the process; the
    // spelling is converted to the process's form. Outside the Cyrillic mode three entries remain:
    // "usd", "$" and "eur".
    CvCurrencySpellings.push_back({spelling.code, CvKeywordText(spelling.text)});
  }
}

void InitCvPhoneKeywords() {
  // Its own guard: the phones-only parse of ParsePhones comes here without
  // the other lists.
  static std::mutex phone_lock;
  static std::atomic<bool> phone_filled{false};
  if (phone_filled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(phone_lock);
  // Checked again because another thread may have filled the lists while this one waited. The
  // mutex already orders the reads, so relaxed is enough.
  if (phone_filled.load(std::memory_order_relaxed)) return;
  // Some words here, such as "office", "mob" and "kom", are also in the lists of phone kinds
  // below, so one word can both mark a number and tell its kind. A change to one list may need the
  // same change in the other.
  static const char* const kKeywords[] = {
      "phone", "tel",    "telephone", "telefon", "telefon 1",      "telefon 2",
      "mob",   "mobile", "office",    "kom",     "numer telefonu"};
  static const char* const kKeywordsCyr[] = {"т",        "тел", "телефон", "телефоны",
                                             "телефони", "т/д", "т/р",     "т.р"};
  static const char* const kHome[] = {"home", "dom", "komórkowy"};
  static const char* const kHomeCyr[] = {"д", "дом", "домашний"};
  static const char* const kWork[] = {"office", "work"};
  static const char* const kWorkCyr[] = {"раб", "рабочий"};
  static const char* const kMobile[] = {"mob", "mobile", "cell", "kom"};
  static const char* const kMobileCyr[] = {"моб", "мобильный", "сотовый"};
  static const char* const kContact[] = {"kontaktowy"};
  static const char* const kContactCyr[] = {"конт", "контактный"};
  static const char* const kExtension[] = {"ext"};
  static const char* const kExtensionCyr[] = {"доб", "добавочный", "внутр", "внутренний"};
  // Kept as text and compared like any other word, so the leading zeros count. Outside the
  // Cyrillic mode the list stays empty.
  static const char* const kOperatorsCyr[] = {
      "050", "066", "067", "700", "701", "702", "705", "707", "777", "901",
      "902", "903", "904", "905", "906", "910", "911", "912", "915", "916",
      "917", "918", "919", "925", "926", "960", "985", "997", "998"};
  AddPhrases(&CvPhoneKeywords, kKeywords);
  AddWords(&CvHomePhoneWords, kHome);
  AddWords(&CvWorkPhoneWords, kWork);
  AddWords(&CvMobilePhoneWords, kMobile);
  AddWords(&CvContactPhoneWords, kContact);
  AddWords(&CvPhoneExtensionWords, kExtension);
  if (CvCyrillicMode()) {
    AddPhrases(&CvPhoneKeywords, kKeywordsCyr);
    AddWords(&CvHomePhoneWords, kHomeCyr);
    AddWords(&CvWorkPhoneWords, kWorkCyr);
    AddWords(&CvMobilePhoneWords, kMobileCyr);
    AddWords(&CvContactPhoneWords, kContactCyr);
    AddWords(&CvPhoneExtensionWords, kExtensionCyr);
    AddWords(&CvMobileOperatorCodes, kOperatorsCyr);
  }
  // Must stay the last step: a thread that sees true reads the lists without the lock.
  phone_filled.store(true, std::memory_order_release);
}

bool CvKeywordListsFilled() { return lists_filled.load(std::memory_order_acquire); }

int InitCvKeywordLists() {
  if (CvKeywordListsFilled()) return 0;
  std::lock_guard<std::mutex> guard(fill_lock);
  // A thread that waited for the lock finds the work done here and must not append everything a
  // second time.
  if (lists_filled.load(std::memory_order_relaxed)) return 0;
  const bool cyrillic = CvCyrillicMode();
  CvResumeMarkers.clear();
  SelectResumeMarkers(cyrillic);
  FillVocabulary(cyrillic);
  // The name steps can fail, so they come before the birth, location, address, salary, experience
  // and currency steps. A failed attempt returns before those append anything, and the retry fills
  // them once.
  if (int status = InitCvNameKeywords()) return status;
  if (int status = InitCvNameKeywordsCyr()) return status;
  InitCvBirthKeywords(cyrillic);
  // Does nothing if a phones-only parse has already filled these lists.
  InitCvPhoneKeywords();
  InitCvLocationKeywords(cyrillic);
  InitCvAddressKeywords(cyrillic);
  InitCvSalaryKeywords();
  InitCvExperienceKeywords(cyrillic);
  FillCurrencies(cyrillic);
  lists_filled.store(true, std::memory_order_release);
  return 0;
}
