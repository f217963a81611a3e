/*
 * Maps month and weekday numbers to names, and written month names back to numbers. The getters
 * index constant tables and return pointers to string literals, so callers must not free them.
 * ParseMonthName brings the text to code page 1251 when Utf8Mode is set, then tries Russian full
 * names, Russian abbreviations and English forms through MatchTable, stopping at the first hit.
 */
#include "util/month_names.h"

#include <cstring>
#include <string>

#include "platform/code_page.h"

namespace {

// Up to three accepted forms of one month, lower case.
struct MonthForms {
  // Slots without an initializer are null. MatchTable must skip them, because comparing a
  // std::string with a null pointer is undefined.
  const char* forms[3];
};

// Code page 1251 texts of the default language (Russian). Each line's
// comment gives the text in readable form.

constexpr const char* kDefaultMonthNames[12] = {
    "\xFF\xED\xE2\xE0\xF0\xFF",          // января
    "\xF4\xE5\xE2\xF0\xE0\xEB\xFF",      // февраля
    "\xEC\xE0\xF0\xF2\xE0",              // марта
    "\xE0\xEF\xF0\xE5\xEB\xFF",          // апреля
    "\xEC\xE0\xFF",                      // мая
    "\xE8\xFE\xED\xFF",                  // июня
    "\xE8\xFE\xEB\xFF",                  // июля
    "\xE0\xE2\xE3\xF3\xF1\xF2\xE0",      // августа
    "\xF1\xE5\xED\xF2\xFF\xE1\xF0\xFF",  // сентября
    "\xEE\xEA\xF2\xFF\xE1\xF0\xFF",      // октября
    "\xED\xEE\xFF\xE1\xF0\xFF",          // ноября
    "\xE4\xE5\xEA\xE0\xE1\xF0\xFF",      // декабря
};

constexpr const char* kDefaultYearAbbreviation = " \xE3.";  // " г."

// The nominative stands first, then the genitive, so both a bare month and one written after a day
// number match. The row index plus one is the month number, so rows must stay in calendar order.
constexpr MonthForms kMonthNameTable2[12] = {
    {{"\xFF\xED\xE2\xE0\xF0\xFC", "\xFF\xED\xE2\xE0\xF0\xFF"}},  // январь, января
    {{"\xF4\xE5\xE2\xF0\xE0\xEB\xFC", "\xF4\xE5\xE2\xF0\xE0\xEB\xFF"}},  // февраль, февраля
    {{"\xEC\xE0\xF0\xF2", "\xEC\xE0\xF0\xF2\xE0"}},                      // март, марта
    {{"\xE0\xEF\xF0\xE5\xEB\xFC", "\xE0\xEF\xF0\xE5\xEB\xFF"}},      // апрель, апреля
    {{"\xEC\xE0\xE9", "\xEC\xE0\xFF"}},                              // май, мая
    {{"\xE8\xFE\xED\xFC", "\xE8\xFE\xED\xFF"}},                      // июнь, июня
    {{"\xE8\xFE\xEB\xFC", "\xE8\xFE\xEB\xFF"}},                      // июль, июля
    {{"\xE0\xE2\xE3\xF3\xF1\xF2", "\xE0\xE2\xE3\xF3\xF1\xF2\xE0"}},  // август, августа
    {{"\xF1\xE5\xED\xF2\xFF\xE1\xF0\xFC",
      "\xF1\xE5\xED\xF2\xFF\xE1\xF0\xFF"}},  // сентябрь, сентября
    {{"\xEE\xEA\xF2\xFF\xE1\xF0\xFC", "\xEE\xEA\xF2\xFF\xE1\xF0\xFF"}},  // октябрь, октября
    {{"\xED\xEE\xFF\xE1\xF0\xFC", "\xED\xEE\xFF\xE1\xF0\xFF"}},  // ноябрь, ноября
    {{"\xE4\xE5\xEA\xE0\xE1\xF0\xFC", "\xE4\xE5\xEA\xE0\xE1\xF0\xFF"}},  // декабрь, декабря
};

constexpr MonthForms kMonthNameTable3[12] = {
    {{"\xFF\xED\xE2"}},                      // янв
    {{"\xF4\xE5\xE2", "\xF4\xE5\xE2\xF0"}},  // фев, февр
    {{"\xEC\xE0\xF0"}},                      // мар
    {{"\xE0\xEF\xF0"}},                      // апр
    {{"\xEC\xE0\xE9", "\xEC\xE0\xFF"}},      // май, мая
    {{"\xE8\xFE\xED"}},                      // июн
    {{"\xE8\xFE\xEB"}},                      // июл
    {{"\xE0\xE2\xE3"}},                      // авг
    {{"\xF1\xE5\xED", "\xF1\xE5\xED\xF2"}},  // сен, сент
    {{"\xEE\xEA\xF2"}},                      // окт
    {{"\xED\xEE\xFF", "\xED\xEE\xFF\xE1"}},  // ноя, нояб
    {{"\xE4\xE5\xEA"}},                      // дек
};
// The forms must be lower case: MatchTable lowers the input but not the table, so a form with a
// capital A-Z would never match.
constexpr MonthForms kEnglishMonthNames[12] = {
    {{"jan", "january"}},
    {{"feb", "february"}},
    {{"mar", "march"}},
    {{"apr", "april"}},
    {{"may"}},
    {{"jun", "june"}},
    {{"jul", "july"}},
    {{"aug", "august"}},
    {{"sep", "september"}},
    {{"oct", "october"}},
    {{"nov", "november"}},
    {{"dec", "december"}},
};

constexpr const char* kMonthShortNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayShortNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Writes month only on a match, which lets ParseMonthName pass the same pointer to several tables
// in turn. "MAR" becomes "mar", equals a form in row 2 of the English table and gives month 3.
int MatchTable(const MonthForms (&table)[12], const char* text, int* month) {
  std::string lowered = text;
  for (char& c : lowered) {
    // Bytes above 0x7F pass unchanged, so Russian text must already be lower case to match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (int m = 0; m < 12; ++m) {
    for (const char* form : table[m].forms) {
      if (form != nullptr && lowered == form) {
        *month = m + 1;
        return 0;
      }
    }
  }
  return 3;
}

}  // namespace

const char* GetMonthShortName(int month) {
  return month >= 1 && month <= 12 ? kMonthShortNames[month - 1] : "";
}

// Weekdays count from 0 with Sunday first, while months count from 1; hence no minus one here.
const char* GetDayShortName(int weekday) {
  return weekday >= 0 && weekday <= 6 ? kDayShortNames[weekday] : "";
}

const char* GetDefaultMonthName(int month) {
  return month >= 1 && month <= 12 ? kDefaultMonthNames[month - 1] : "";
}

const char* GetDefaultYearAbbreviation() { return kDefaultYearAbbreviation; }

int MatchEnglishMonthName(const char* text, int* month) {
  return MatchTable(kEnglishMonthNames, text, month);
}

int MatchMonthNameTable2(const char* text, int* month) {
  return MatchTable(kMonthNameTable2, text, month);
}

int MatchMonthNameTable3(const char* text, int* month) {
  return MatchTable(kMonthNameTable3, text, month);
}

int ParseMonthName(const BmStr& text, int* month) {
  // The Russian forms are code page 1251 bytes, which UTF-8 letters would not equal. ASCII letters
  // keep their bytes in the conversion, so the English table can use the same text.
  const BmStr lookup = Utf8Mode ? ConvertTextCodePage(text, ProcessCodePage, kCodePage1251) : text;
  if (MatchMonthNameTable2(lookup.Text(), month) == 0) return 0;
  if (MatchMonthNameTable3(lookup.Text(), month) == 0) return 0;
  return MatchEnglishMonthName(lookup.Text(), month);
}

BmStr ConvertTextCodePage(const BmStr& text, uint64_t from, uint64_t to) {
  if (text.IsEmpty() || platform::ResolveCodePage(from) == platform::ResolveCodePage(to)) {
    return text;
  }
  // One UTF-16 unit per input byte is enough: a four-byte UTF-8 sequence makes just two. For "мая"
  // in UTF-8, 6 bytes give 3 units, a 12-byte narrow buffer and 3 bytes in code page 1251.
  std::u16string wide(text.length, u'\0');
  const size_t units =
      platform::MultiByteToWide(from, text.Text(), text.length, wide.data(), wide.size());
  // At most 4 bytes per unit cover UTF-8 and every single-byte code page.
  std::string narrow(units * 4, '\0');
  const size_t bytes =
      platform::WideToMultiByte(to, wide.data(), units, narrow.data(), narrow.size());
  BmStr out;
  if (out.AssignBytes(narrow.data(), bytes) != 0) return BmStr();
  return out;
}
