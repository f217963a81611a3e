// Month names: the English short names for output, the default language's
// month names (code page 1251 text), and the three tables that turn a
// written month name into its number.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The code page of the default language's names.
inline constexpr uint64_t kCodePage1251 = 1251;

// "Jan" ... "Dec" for 1-12; "" for any other number.
const char* GetMonthShortName(int month);
// "Sun" ... "Sat" for 0-6; "" for any other number.
const char* GetDayShortName(int weekday);

// The default language's name of a month as written after a day number, as
// code page 1251 text; "" outside 1-12.
const char* GetDefaultMonthName(int month);
// The default language's year abbreviation (a blank, a letter, a period),
// as code page 1251 text.
const char* GetDefaultYearAbbreviation();

// Each matcher lowers A-Z of the text and compares the whole text with its
// forms: 0 and the month number when one matches, else 3. Tables 2 and 3
// hold the default language's forms as code page 1251 text (full names and
// abbreviations); the English table holds "jan"/"january" ... "dec"/"december".
[[nodiscard]] int MatchEnglishMonthName(const char* text, int* month);
[[nodiscard]] int MatchMonthNameTable2(const char* text, int* month);
[[nodiscard]] int MatchMonthNameTable3(const char* text, int* month);
// Tables 2, 3, then English; in UTF-8 mode the text is first converted to
// code page 1251. 0 or 3.
[[nodiscard]] int ParseMonthName(const BmStr& text, int* month);

// Text converted between two code pages through UTF-16; a copy when they
// are the same.
BmStr ConvertTextCodePage(const BmStr& text, uint64_t from, uint64_t to);
