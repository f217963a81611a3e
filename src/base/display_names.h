// Display names of organisations and persons, and the plural form that goes
// with a number, for applications that keep Russian-language business data.
//
// The organisation rules work on single-byte text in code page 1251: the
// legal forms they recognise and cut off are Russian words in that code
// page. The person rules work in any code page; their initials are one
// character each (one UTF-16 unit in UTF-8 mode, one byte otherwise).
#pragma once

#include <cstdint>

#include "base/bm_str.h"

// The display text of an organisation: its name without the legal form,
// capitalised, with a lead-in mark dropped and a leading parenthesised part
// moved to the end, then the alternative name in parentheses unless it is
// empty or already part of the name (without case). A name without a legal
// form gives the cleaned alternative name alone when there is one.
void BuildOrgDisplayName(BmStr* out, const BmStr& name, const BmStr& second_name);

// What the script function OrgDispName answers: the name unchanged in UTF-8
// mode; otherwise every run of quotation marks (the ASCII double and single
// quotes and the code page 1251 marks 0x84, 0x93, 0x94, 0xAB, 0xBB) becomes
// one '"' and the result goes through BuildOrgDisplayName.
void BuildOrgDisplayNameOfScript(BmStr* out, const BmStr& name, const BmStr& second_name);

// "Last F.M." (the middle initial only when there is a middle name); in
// English mode "Last, First". An empty first name gives the last name alone.
void BuildPersonShortName(BmStr* out, const BmStr& last, const BmStr& first, const BmStr& middle);

// The plural form for n in the UI language of the calling thread's
// application (the runtime hook ui_language): 1 the form used with one, 2 the
// form used with a few (the plural outside Russian and Ukrainian), 0 the
// form used with many (Russian and Ukrainian only).
int SelectPluralForm(uint64_t n);
// The same rule for a given language code, compared exactly.
int SelectPluralFormFor(const char* language, uint64_t n);
