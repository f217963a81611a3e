// The user's date forms: short and long dates, the date separator, the
// order of day, month and year, and the first day of the week.
//
// Stands in for the system's user-locale date formatting. This platform has
// no per-user date locale, so the forms are fixed to the English (United
// States) ones: short date "M/d/yyyy" (3/15/2024), long date
// "dddd, MMMM d, yyyy" (Friday, March 15, 2024), month and day "MMM dd"
// (Mar 15), separator '/', order month-day-year, week starting on Sunday.
// The texts are ASCII and so the same in every process code page.
#pragma once

#include "base/bm_str.h"
#include "base/date_time.h"

// The short date of the date's calendar fields; a text with a blank at
// position 8 or later is cut at its first blank (a locale suffix after the
// date). Empty when the fields are not a calendar date.
BmStr FormatDateByLocale(const DateTime& date);
// with_year: the long date; empty when the fields are not a calendar date.
// Otherwise the abbreviated month and the day as two digits.
BmStr FormatDateTextByLocale(const DateTime& date, bool with_year);
// '/' or '-' when the short date form uses one, else '.'.
char GetLocaleDateSeparator();
// 0 month-day-year, 1 day-month-year, 2 year-month-day.
int GetLocaleDateOrder();
// 0 Monday ... 6 Sunday.
int GetLocaleFirstDayOfWeek();
